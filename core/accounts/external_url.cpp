/*
 * Judges a link in stages, cheapest first: length and prefix, then every decoded character, then
 * the authority alone.
 */
#include "core/accounts/external_url.h"

#include <unicode/uchar.h>

#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace quillo_core::accounts {

bool safe_external_url(std::string_view link) {
  constexpr std::string_view kScheme = "https://";
  if (link.size() < 8 || link.size() > 2048) return false;
  if (!link.starts_with(kScheme)) return false;

  // Checked before decoding, so that the code points tested below are the ones the bytes encode.
  if (!util::is_valid_utf8(link)) return false;
  bool clean = true;
  util::for_each_char(link, [&](char32_t c, std::string_view) {
    if (c <= 32 || (c >= 127 && c <= 159) || u_isUWhiteSpace(static_cast<UChar32>(c))) clean = false;
  });
  if (!clean) return false;

  std::string_view authority = link.substr(kScheme.size());
  // With no delimiter the whole rest is the authority; an "@" after the first slash passes.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return false;
  return authority.find_first_of("@\\") == std::string_view::npos;
}

}  // namespace quillo_core::accounts

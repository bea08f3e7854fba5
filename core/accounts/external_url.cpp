#include "core/accounts/external_url.h"

#include "core/util/text_utf8.h"

namespace quillo_core::accounts {

bool safe_external_url(std::string_view link) {
  constexpr std::string_view kScheme = "https://";
  if (link.size() < 8 || link.size() > 2048) return false;
  if (!link.starts_with(kScheme)) return false;

  for (size_t i = 0; i < link.size();) {
    int32_t c = util::text::next_code_point(link, i);
    if (c < 0 || c <= 32 || (c >= 127 && c <= 159) || util::text::is_white_space(c)) return false;
  }

  std::string_view authority = link.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return false;
  return authority.find_first_of("@\\") == std::string_view::npos;
}

}  // namespace quillo_core::accounts

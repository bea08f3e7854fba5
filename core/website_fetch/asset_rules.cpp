/*
 * Checks a claimed media type against a fixed list, and an asset's bytes against the signature of
 * that type. `validate_bytes` tests the size first, then `matches` picks the test for the type;
 * nothing is kept between calls. A type added to the list needs a branch in `matches` as well,
 * since a type without one fails whatever its bytes.
 */
#include "core/website_fetch/asset_rules.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace quillo_core::website_fetch {

namespace {

// The types as listed: one style sheet type, six font types, eight image types.
constexpr std::string_view kAllowedMime[] = {
    "text/css",
    "font/ttf", "font/otf", "font/woff", "font/woff2", "application/font-woff", "application/vnd.ms-fontobject",
    "image/png", "image/gif", "image/jpeg", "image/webp", "image/avif", "image/x-icon",
    "image/vnd.microsoft.icon", "image/svg+xml",
};

// `bytes` hold `expected` at byte `offset`.
bool has_at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  // The size test comes first because `substr` throws when the offset lies past the end; short
  // input simply gives false.
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

bool is_svg(std::string_view bytes) {
  if (!util::is_valid_utf8(bytes)) return false;
  // Folding lets one search catch "<!DOCTYPE" and "<!doctype" alike. The whole text is searched,
  // so a declaration inside an XML comment refuses the file too.
  std::string folded = util::ascii_lower(bytes);
  return folded.find("<svg") != std::string::npos && folded.find("<!doctype") == std::string::npos &&
         folded.find("<!entity") == std::string::npos;
}

bool matches(std::string_view type, std::string_view b) {
  using namespace std::string_view_literals;
  if (type == "text/css") return util::is_valid_utf8(b);
  // The `sv` suffix keeps the zero bytes: a plain literal would end at the first one, leaving an
  // empty text that every input matches.
  if (type == "font/ttf") return has_at(b, 0, "\x00\x01\x00\x00"sv) || has_at(b, 0, "true");
  if (type == "font/otf") return has_at(b, 0, "OTTO");
  if (type == "font/woff" || type == "application/font-woff") return has_at(b, 0, "wOFF");
  if (type == "font/woff2") return has_at(b, 0, "wOF2");
  if (type == "application/vnd.ms-fontobject") return b.size() >= 36 && has_at(b, 34, "LP");
  if (type == "image/png") return has_at(b, 0, "\x89PNG\r\n\x1a\n");
  if (type == "image/gif") return has_at(b, 0, "GIF8") && (has_at(b, 4, "7a") || has_at(b, 4, "9a"));
  if (type == "image/jpeg") return has_at(b, 0, "\xff\xd8\xff");
  if (type == "image/webp") return has_at(b, 0, "RIFF") && has_at(b, 8, "WEBP");
  if (type == "image/avif") return has_at(b, 4, "ftyp") && (has_at(b, 8, "avif") || has_at(b, 8, "avis"));
  if (type == "image/x-icon" || type == "image/vnd.microsoft.icon") return has_at(b, 0, "\x00\x00\x01\x00"sv);
  if (type == "image/svg+xml") return is_svg(b);
  return false;
}

}  // namespace

bool allowed_mime(std::string_view mime_type) {
  return std::find(std::begin(kAllowedMime), std::end(kAllowedMime), mime_type) != std::end(kAllowedMime);
}

util::Outcome<void> validate_bytes(std::string_view mime_type, std::string_view bytes) {
  // The limit itself passes: 8388608 bytes go on to `matches`, 8388609 fail.
  if (bytes.empty() || bytes.size() > kMaxAssetBytes) return util::Outcome<void>::fail("Asset is empty or exceeds 8 MiB");
  if (!matches(mime_type, bytes)) {
    return util::Outcome<void>::fail("Asset bytes do not match supported MIME " + std::string(mime_type));
  }
  return util::Outcome<void>::ok();
}

}  // namespace quillo_core::website_fetch

/*
 * Decodes UTF-8 one character at a time through an index the caller holds. The check and the
 * repair both loop over that one decoder, so they agree on what is ill-formed.
 */
#include "core/util/text_utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace quillo_core::util::text {

// Needs i < text.size(): U8_NEXT reads the first byte before it looks at the length.
int32_t next_code_point(std::string_view text, size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU indexes with int32_t; a longer text is decoded in windows of it.
  int32_t length = static_cast<int32_t>(std::min<size_t>(text.size() - i, INT32_MAX));
  int32_t at = 0;
  UChar32 c;
  U8_NEXT(s + i, at, length, c);
  i += static_cast<size_t>(at);
  return c < 0 ? -1 : c;
}

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    if (next_code_point(text, i) < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// The -1 of a failed decode counts as no white space.
bool is_white_space(int32_t code_point) { return code_point >= 0 && u_isUWhiteSpace(code_point); }

}  // namespace quillo_core::util::text

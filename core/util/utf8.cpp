/*
 * Checks and repairs UTF-8 held in memory. The repair runs the check first, so well-formed text is
 * copied whole and only broken text is rebuilt character by character.
 */
#include "core/util/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace quillo_core::util {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int64_t>(bytes.size());
  for (int64_t i = 0; i < n;) {
    // Most text is ASCII: step over it eight bytes at a time.
    uint64_t eight;
    // ASCII bytes have a clear high bit, so one mask tests eight. The memcpy allows a load from an
    // unaligned position.
    if (i + 8 <= n && (std::memcpy(&eight, s + i, 8), (eight & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int64_t>(bytes.size());
  std::string out;
  // The result can outgrow the input: one stray byte becomes the three bytes of U+FFFD.
  out.reserve(bytes.size() + 8);
  for (int64_t i = 0; i < n;) {
    int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace quillo_core::util

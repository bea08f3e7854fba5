/*
 * Classifies, lower-cases and trims UTF-8 text by ICU's character data. The control-character scan
 * and the trimming share one decoder that moves an index forward, while lower-casing goes through
 * a UTF-16 string and back.
 */
#include "core/util/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace quillo_core::util {

namespace detail {

// Needs i < text.size(), since U8_NEXT reads a byte before it checks the end.
char32_t next_char(std::string_view text, size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto pos = static_cast<int64_t>(i);
  UChar32 c;
  U8_NEXT(s, pos, static_cast<int64_t>(text.size()), c);
  i = static_cast<size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace detail

bool has_control_char(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // A byte of the eight in `word` (each below 0x80) that is zero.
  const auto any_zero = [&](std::uint64_t word) { return ((word - kOnes) & ~word & kHigh) != 0; };
  for (size_t i = 0; i < text.size();) {
    // Most text is printable ASCII: eight bytes at a time, each from 0x20 to 0x7E.
    std::uint64_t eight;
    // Subtracting 0x20 from a byte below it borrows and sets its high bit: 0x1F gives 0xFF. A
    // borrow can also flag the byte above, which merely sends the text to the slower decoding
    // below. The XOR turns 0x7F into zero.
    if (i + 8 <= text.size() && (std::memcpy(&eight, text.data() + i, 8), (eight & kHigh) == 0) &&
        ((eight - 0x20 * kOnes) & ~eight & kHigh) == 0 && !any_zero(eight ^ (0x7F * kOnes))) {
      i += 8;
      continue;
    }
    // Decoding is needed here because U+0080 to U+009F take two bytes, such as C2 85.
    if (is_control_char(detail::next_char(text, i))) return true;
  }
  return false;
}

bool is_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale makes "I" become "i" even where the user's language is Turkish.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    char32_t c = detail::next_char(text, next);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character, then decode it forwards.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t next = start;
    char32_t c = detail::next_char(text, next);
    // The decoded character must end exactly at `end`. With a blank followed by a stray 0x80, the
    // step back reaches the blank, whose decoding stops one byte short, so nothing more is
    // trimmed.
    if (next != end || !u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quillo_core::util

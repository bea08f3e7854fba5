/*
 * Makes random UUIDs with libuuid, and checks or normalises UUID text by hand. Parsing first picks
 * a form by length, strips any wrapping, then hands the rest to one of two helpers that check and
 * lower-case each digit.
 */
#include "core/util/uuid.h"

#include <algorithm>

#include <uuid/uuid.h>

#include "core/util/ascii.h"

namespace quillo_core::util {

namespace {

// The hyphens of the 36-character layout, counted from 0: 8 digits put the first at 8, and each
// further group of 4 adds 5.
constexpr bool is_dash_at(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

constexpr bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The lower-case hyphenated form of 36 characters in the hyphenated layout, any case.
std::optional<std::string> from_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (is_dash_at(i) ? out[i] != '-' : !is_hex(out[i])) return std::nullopt;
    out[i] = ascii_lower(out[i]);
  }
  return out;
}

// The lower-case hyphenated form of 32 hex digits, any case.
std::optional<std::string> from_simple(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_hex(text[i])) return std::nullopt;
    // These count input digits, not output positions: the hyphens before digits 8, 12, 16 and 20
    // land at 8, 13, 18 and 23.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(ascii_lower(text[i]));
  }
  return out;
}

}  // namespace

std::string random_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the closing NUL that libuuid writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::array<unsigned char, 16> random_uuid_bytes() {
  uuid_t id;
  uuid_generate_random(id);
  std::array<unsigned char, 16> bytes;
  // uuid_t is a plain array, which a function cannot return, so the bytes are copied out.
  std::copy(std::begin(id), std::end(id), bytes.begin());
  return bytes;
}

bool is_lower_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Upper-case digits are refused here, unlike in parse_uuid.
    if (is_dash_at(i) ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // Each form has its own length: 38 is 36 plus two braces, 45 is 36 plus the nine characters of
  // the prefix. The fixed lengths also keep front(), back() and substr() within the text.
  switch (text.size()) {
    case 32:
      return from_simple(text);
    case 36:
      return from_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return from_hyphenated(text.substr(1, 36));
    case 45:
      if (!equals_ascii_ignoring_case(text.substr(0, kUrn.size()), kUrn)) return std::nullopt;
      return from_hyphenated(text.substr(kUrn.size()));
    default:
      return std::nullopt;
  }
}

}  // namespace quillo_core::util

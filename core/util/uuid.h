#pragma once
// UUIDs in their text forms: random (version 4) ones in the lower-case hyphenated form
// Quillo names stored files with, and the parser of the usual forms others send.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillo_core::util {

// A new random UUID, e.g. "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string random_uuid();
// The 16 raw bytes of a new random (version 4) UUID.
std::array<unsigned char, 16> random_uuid_bytes();

// True when `text` is a UUID in lower-case text form: 8-4-4-4-12 lower-case hex digits.
bool is_lower_uuid(std::string_view text);

// The UUID written in `text` in one of the usual forms, with hex digits of either
// case: hyphenated ("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"), 32 hex digits without
// hyphens, hyphenated in braces ("{…}") or after "urn:uuid:" (the prefix in either
// case). Gives it in the lower-case hyphenated form; nothing for any other text.
// The version and variant bits are not checked.
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace quillo_core::util

#pragma once
// Random (version 4) UUIDs in their lower-case text form, as Quillo names stored files
// with them.
#include <string>
#include <string_view>

namespace quillo_core::util {

// A new random UUID, e.g. "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string random_uuid();

// True when `text` is a UUID in lower-case text form: 8-4-4-4-12 lower-case hex digits.
bool is_lower_uuid(std::string_view text);

}  // namespace quillo_core::util

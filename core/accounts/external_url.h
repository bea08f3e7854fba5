#pragma once
// The links Quillo hands to the user's browser.
#include <string_view>

namespace quillo_core::accounts {

// True for a plain https link: 8 to 2048 bytes of valid UTF-8, beginning with exactly
// "https://", holding no white space or control character anywhere, with a non-empty
// authority (the text up to the first "/", "?" or "#") that holds neither "@" nor "\".
// Nothing else is checked.
bool safe_external_url(std::string_view link);

}  // namespace quillo_core::accounts

#pragma once
// The open_external command: shows a plain https link in the user's browser.
#include <optional>
#include <string>
#include <string_view>

#include "app/lifecycle/system_open.h"

namespace quillo_app {

inline constexpr const char* kLinkRefused = "that link is not an https address Quillo will open";
inline constexpr const char* kBrowserDidNotOpen = "the system browser did not open";

// The command's body: nothing once the browser was asked to open the link, or the
// error text. A link that safe_external_url refuses never reaches any program.
std::optional<std::string> open_external(std::string_view url, const OpenerSettings& settings);
std::optional<std::string> open_external(std::string_view url);

}  // namespace quillo_app

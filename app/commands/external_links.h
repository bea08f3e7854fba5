#pragma once
// The open_external command: shows a plain https link in the user's browser.
#include <string>
#include <string_view>

#include "app/system/system_open.h"
#include "core/util/outcome.h"

namespace quillo_app {

inline constexpr const char* kLinkRefused = "that link is not an https address Quillo will open";
inline constexpr const char* kBrowserDidNotOpen = "the system browser did not open";

// The command's body: success once the browser was asked to open the link, else the
// error text. A link that safe_external_url refuses never reaches any program.
quillo_core::util::Outcome<void> open_external(std::string_view url, const OpenerSettings& settings);
quillo_core::util::Outcome<void> open_external(std::string_view url);

}  // namespace quillo_app

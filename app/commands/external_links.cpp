#include "app/commands/external_links.h"

#include "core/accounts/external_url.h"

namespace quillo_app {

std::optional<std::string> open_external(std::string_view url, const OpenerSettings& settings) {
  if (!quillo_core::accounts::safe_external_url(url)) return kLinkRefused;
  OpenResult result = system_open(url, settings);
  if (result.handed_over()) return std::nullopt;
  if (result.status == OpenResult::Status::NotStarted) return "could not open a browser: " + result.reason;
  return kBrowserDidNotOpen;
}

std::optional<std::string> open_external(std::string_view url) { return open_external(url, opener_settings()); }

}  // namespace quillo_app

/*
 * Joins a link check and the system opener into one result: a refused link is Invalid, a failed
 * opening is Unavailable.
 */
#include "app/commands/external_links.h"

#include "core/accounts/external_url.h"

namespace quillo_app {

quillo_core::util::Outcome<void> open_external(std::string_view url, const OpenerSettings& settings) {
  using Result = quillo_core::util::Outcome<void>;
  using quillo_core::util::ErrorKind;
  if (!quillo_core::accounts::safe_external_url(url)) return Result::fail({ErrorKind::Invalid, kLinkRefused});
  OpenResult result = system_open(url, settings);
  if (result.handed_over()) return Result::ok();
  // Only this status has its reason added to the message; other failures get the fixed text below.
  if (result.status == OpenResult::Status::NotStarted) {
    return Result::fail({ErrorKind::Unavailable, "could not open a browser: " + result.reason});
  }
  return Result::fail({ErrorKind::Unavailable, kBrowserDidNotOpen});
}

quillo_core::util::Outcome<void> open_external(std::string_view url) { return open_external(url, opener_settings()); }

}  // namespace quillo_app

/*
 * Passes an address to the opener and reduces the detailed result to success or one fixed text, so
 * the opener's own error is dropped.
 */
#include "app/orvane/system_browser.h"

#include <string>

namespace quillo_app::orvane_auth {

quillo_core::util::Outcome<void> SystemBrowser::open(std::string_view url) {
  OpenResult result = settings_ ? system_open(url, *settings_) : system_open(url);
  if (result.handed_over()) return quillo_core::util::Outcome<void>::ok();
  return quillo_core::util::Outcome<void>::fail(std::string(quillo_core::orvane::kCouldNotOpenBrowser));
}

}  // namespace quillo_app::orvane_auth

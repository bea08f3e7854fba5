#pragma once
// The desktop's browser for the Orvane sign-in page: the opener program (xdg-open)
// with the address as its only argument, no shell, a bounded wait, reaped in the
// background when it outlives the wait.
#include <optional>
#include <utility>

#include "app/system/system_open.h"
#include "core/orvane/browser.h"

namespace quillo_app::orvane_auth {

class SystemBrowser final : public quillo_core::orvane::BrowserOpener {
 public:
  // The process-wide opener setting, read at each open.
  SystemBrowser() = default;
  explicit SystemBrowser(OpenerSettings settings) : settings_(std::move(settings)) {}

  // Success when the opener took the address: it ended well, or still runs after the
  // wait (some openers stay until the browser ends, which would stall the sign-in).
  // Not started, or ended with a failure: "Could not open browser".
  quillo_core::util::Outcome<void> open(std::string_view url) override;

 private:
  std::optional<OpenerSettings> settings_;
};

}  // namespace quillo_app::orvane_auth

#pragma once
// How the client shows the sign-in page: a browser opener. The desktop's own
// (SystemBrowser) lives with the application; the core knows only this interface.
#include <string_view>

#include "core/util/outcome.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kCouldNotOpenBrowser = "Could not open browser";
inline constexpr std::string_view kUseFixtureLink = "Use the fixture login link";

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Opens `url` in a browser; success or an error text.
  virtual util::Outcome<void> open(std::string_view url) = 0;
};

// Opens nothing and always fails with "Use the fixture login link": for a service
// on 127.0.0.1 whose sign-in page is opened outside Quillo, from the address the
// status shows.
class ManualFixtureBrowser final : public BrowserOpener {
 public:
  util::Outcome<void> open(std::string_view) override {
    return util::Outcome<void>::fail(std::string(kUseFixtureLink));
  }
};

}  // namespace quillo_core::orvane

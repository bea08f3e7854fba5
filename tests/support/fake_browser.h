#pragma once
// A browser for the Orvane sign-in tests: it visits the authorization address,
// follows the service's redirect (only to http://127.0.0.1) to Quillo's loopback
// callback, and keeps the callback's answer.
//
//   auto browser = std::make_shared<quillo_test::FakeBrowser>();
//   ... create the client with it, call connect() ...
//   EXPECT_EQ(browser->wait_callback_reply(), callback_reply(true));
//
// Link with `LIBS quillo_test_orvane`.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/orvane/browser.h"

namespace quillo_test {

// Sends `bytes` to 127.0.0.1:`port` (all at once, or in writes of `piece` bytes)
// and gives everything answered until the peer closes: "" when it closed without
// an answer (or reset the connection). The connection's writing side stays open,
// as a slow browser's would. Bounded to 10 seconds.
std::string raw_callback(std::uint16_t port, std::string_view bytes, std::size_t piece = 0);

// One GET of an http://127.0.0.1 address; the whole answer as raw_callback gives
// it, or nothing for any other address.
std::optional<std::string> loopback_get(std::string_view url);

// The Location header of a raw answer, if any.
std::optional<std::string> location_of(std::string_view answer);

// The browser's visit, done on the calling thread: the authorization page, then the
// redirect when it goes to http://127.0.0.1. The callback's answer, or nothing when
// the page did not redirect there.
std::optional<std::string> visit(std::string_view url);

class FakeBrowser final : public quillo_core::orvane::BrowserOpener {
 public:
  // `opens`: false makes every open fail with "Could not open browser" and visit
  // nothing.
  explicit FakeBrowser(bool opens = true) : opens_(opens) {}
  ~FakeBrowser() override;

  // Visits `url` on a thread of its own and answers at once.
  quillo_core::util::Outcome<void> open(std::string_view url) override;

  // The addresses asked for so far.
  std::vector<std::string> opened() const;
  // Waits for every visit to end; the answer of the last callback, if any.
  std::optional<std::string> wait_callback_reply();

 private:
  const bool opens_;
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<std::thread> visits_;
  std::optional<std::string> reply_;
};

}  // namespace quillo_test

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/orvane/orvane_state.h"
#include "core/brand_loom/error.h"
#include "tests/support/errors.h"

namespace {

using quillo_app::orvane_auth::kOrvaneUnavailable;
using quillo_app::orvane_auth::OrvaneState;
using quillo_core::brand_loom::BrandLoomError;
using quillo_core::brand_loom::BrandLoomSearch;
using quillo_test::error_of;

TEST(OrvaneState, OneSharedClientWhoseOperationsAreNotAvailableYet) {
  OrvaneState state;
  std::vector<std::shared_ptr<BrandLoomSearch>> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&] { slot = state.client(); });
  for (auto& t : threads) t.join();
  for (const auto& c : seen) EXPECT_EQ(c, state.client());

  auto client = state.client();
  EXPECT_EQ(error_of<BrandLoomError>([&] { client->search("pricing"); })->what(), std::string(kOrvaneUnavailable));
  EXPECT_EQ(error_of<BrandLoomError>([&] { client->workflow_read("site-1", "stored_site_audit"); })->what(),
            std::string(kOrvaneUnavailable));
}

}  // namespace

// The fetch commands through the registry, as the page calls them. The commands always
// use the production lookup and connector, so only refusals that come before any
// traffic are tried here; the fetch paths themselves are tested in tests/website_fetch.
#include <gtest/gtest.h>

#include "tests/support/headless.h"

namespace {

using quillo_test::Headless;
using quillo_test::json;

TEST(WebsiteFetchCommands, RefusalsAndArgumentErrorsAreTextAnswers) {
  Headless h;
  const std::string denied = "io: Website fetch requires a public HTTP(S) destination";
  EXPECT_EQ(h.dispatch("website_fetch", {{"url", "http://localhost/"}}).error_text(), denied);
  EXPECT_EQ(h.dispatch("website_asset_fetch", {{"url", "http://10.0.0.1/a.png"}}).error_text(), denied);
  EXPECT_EQ(h.dispatch("website_fetch", {{"url", "http://intranet/"}}).error_text(),
            "io: Enter a complete website address, for example https://example.com.");
  EXPECT_EQ(h.dispatch("website_asset_fetch", {{"url", "http://a b"}}).error_text(), "Invalid asset URL");
  EXPECT_EQ(h.dispatch("website_fetch", json::object()).error_text(),
            "invalid args `url` for command `website_fetch`: command website_fetch missing required key url");
  EXPECT_TRUE(h.dispatch("website_asset_fetch", {{"url", 7}}).error_text().starts_with(
      "invalid args `url` for command `website_asset_fetch`: "));
}

}  // namespace

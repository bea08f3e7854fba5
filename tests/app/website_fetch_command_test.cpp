// The fetch commands through the registry, as the page calls them. The commands use
// the production lookup and connector here, so only refusals that come before any
// traffic are tried through them; the fetch paths themselves are tested in
// tests/website_fetch.
#include <gtest/gtest.h>

#include "app/lifecycle/loopback_fetch_host.h"
#include "core/website_fetch/fetch.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_net.h"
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

// The automation seam that lets the real program's fetches reach a test server: one
// named host leads to 127.0.0.1, everything else meets the usual checks.
namespace {

TEST(LoopbackFetchHost, OnlyAnAutomationRunWithACompleteHostNameAndPortRoutesAnything) {
  using quillo_core::util::EnvVars;
  const auto host_of = [](const char* value, bool automation) {
    EnvVars env;
    if (value) env.set(quillo_app::kLoopbackFetchHostVar, value);
    return quillo_app::loopback_fetch_host(env, automation);
  };
  EXPECT_FALSE(host_of("capture.quillo.test:8080", false));  // the variable alone does nothing
  EXPECT_FALSE(host_of(nullptr, true));
  for (const char* refused : {"localhost:8080", "127.0.0.1:8080", "[::1]:8080", "intranet:8080", "printer.local:80",
                              "capture.quillo.test", "capture.quillo.test:0", "capture.quillo.test:65536",
                              "capture.quillo.test:80x", "capture.quillo.test:", "user@capture.quillo.test:80"}) {
    EXPECT_FALSE(host_of(refused, true)) << refused;
  }
  auto host = host_of("Capture.Quillo.test.:8080", true);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->name, "Capture.Quillo.test");
  EXPECT_EQ(host->port, 8080);
}

TEST(LoopbackFetchHost, TheTestHostReachesTheLoopbackServerAndOtherNamesKeepTheChecks) {
  namespace fetching = quillo_core::website_fetch;
  quillo_test::FakeHttpServer server;
  auto resolver = std::make_shared<quillo_test::FakeResolver>();
  auto connector = std::make_shared<quillo_test::LoopbackConnector>();
  resolver->answer("other.example", {"93.184.216.34"});
  resolver->answer("private.example", {"10.0.0.5"});
  connector->route("93.184.216.34", 80, server.port());
  const quillo_app::LoopbackFetchHost host{"capture.quillo.test", static_cast<std::uint16_t>(server.port())};
  const auto env = [&] { return quillo_app::loopback_fetch_env(host, quillo_test::net_env(resolver, connector)); };
  const auto html = [](quillo_test::FakeResponse r) {
    r.content_type = "text/html";
    return r;
  };
  server.on("GET", "/page", {html(quillo_test::FakeResponse::text(200, "<p>captured</p>"))});

  auto page = fetching::fetch("http://CAPTURE.quillo.test/page", env());
  ASSERT_TRUE(page) << page.error;
  EXPECT_EQ(page->html, "<p>captured</p>");
  EXPECT_EQ(connector->opens(), 0u);  // not through the inner connector

  auto other = fetching::fetch("http://other.example/page", env());
  ASSERT_TRUE(other) << other.error;
  EXPECT_EQ(connector->opens(), 1u);

  const std::string denied = "io: Website fetch requires a public HTTP(S) destination";
  for (const std::string& url : {std::string("http://private.example/"), std::string("http://localhost/"),
                                 "http://127.0.0.1:" + std::to_string(server.port()) + "/page"}) {
    auto refused = fetching::fetch(url, env());
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error, denied) << url;
  }
  // The address the test host is answered with leads nowhere when named directly.
  auto stand_in = fetching::fetch("http://198.20.0.1/page", env());
  ASSERT_FALSE(stand_in);
  EXPECT_TRUE(stand_in.error.starts_with("io: ")) << stand_in.error;
  EXPECT_EQ(connector->opens(), 1u);
  EXPECT_EQ(server.requests("/page").size(), 2u);
}

}  // namespace

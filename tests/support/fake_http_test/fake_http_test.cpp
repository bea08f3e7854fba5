/*
 * Talks to FakeHttpServer over real loopback connections with httplib clients and checks both the
 * answers received and the log kept. The first test covers scripts, computed answers, the 404 for
 * an unscripted route and header lookup; the second covers redirects, chunked bodies and stopping
 * during a delay.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "tests/support/fake_http.h"

namespace {

using quillo_test::FakeHttpServer;
using quillo_test::FakeRequest;
using quillo_test::FakeResponse;

TEST(FakeHttpServerTest, ScriptsLogAndUnscriptedRoutes) {
  FakeHttpServer server;
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
  server.on("POST", "/api", {FakeResponse::json(500, "first"), FakeResponse::json(200, R"({"ok":true})")});
  server.on("GET", "/echo", [](const FakeRequest& r) { return FakeResponse::text(200, r.target); });

  httplib::Client client("127.0.0.1", server.port());
  httplib::Headers headers = {{"X-Token", "abc"}};
  // The route is /api without the query, so this request matches; it uses up the 500 and leaves
  // the 200 for the two posts below.
  auto first = client.Post("/api?v=1", headers, "one", "text/plain");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(first->body, "first");
  for (int i = 0; i < 2; ++i) {  // the last answer repeats
    auto next = client.Post("/api", "more", "text/plain");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->get_header_value("Content-Type"), "application/json");
  }
  auto echo = client.Get("/echo?q=2");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "/echo?q=2");
  auto missing = client.Get("/api");  // a method without a script
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto log = server.requests();
  // Three POSTs to /api, GET /echo and the GET /api that got 404 make five. Filtering by /api
  // leaves four, as the filter ignores the method.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api");
  EXPECT_EQ(log[0].target, "/api?v=1");
  EXPECT_EQ(log[0].body, "one");
  EXPECT_EQ(log[0].header("x-token"), "abc");
  EXPECT_EQ(log[0].header("X-TOKEN"), "abc");
  EXPECT_EQ(log[0].header("x-absent"), std::nullopt);
  EXPECT_EQ(log[4].method, "GET");
  EXPECT_EQ(server.requests("/api").size(), 4u);
  EXPECT_EQ(server.request_count(), 5u);
}

TEST(FakeHttpServerTest, RedirectsChunksAndDelays) {
  // Declared outside the block because it has to outlive the server whose destruction is timed.
  std::chrono::steady_clock::time_point started;
  {
    FakeHttpServer server;
    FakeResponse chunked = FakeResponse::text(200, std::string(200000, 'c'));
    chunked.chunked = true;
    FakeResponse slow = FakeResponse::text(200, "late");
    slow.delay = std::chrono::seconds(30);
    server.on("GET", "/moved", {FakeResponse::redirect(301, "/there")});
    server.on("GET", "/big", {chunked});
    server.on("GET", "/slow", {slow});

    httplib::Client client("127.0.0.1", server.port());
    auto moved = client.Get("/moved");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(moved->get_header_value("Location"), "/there");
    auto big = client.Get("/big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(big->body, std::string(200000, 'c'));

    httplib::Client impatient("127.0.0.1", server.port());
    // Gives up after 200 ms while the server still holds the 30 s answer, so the block ends with a
    // delay in progress.
    impatient.set_read_timeout(std::chrono::milliseconds(200));
    EXPECT_FALSE(impatient.Get("/slow"));
    // The server was declared first and is destroyed last in this block, so the time to stop it
    // falls after this point.
    started = std::chrono::steady_clock::now();
  }
  // Stopping does not wait out a delay in progress.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace

// Page and asset fetches, and both agents, against the fake server on 127.0.0.1. Host
// names resolve only through FakeResolver, to fake public addresses that
// LoopbackConnector dials on 127.0.0.1, so every address check runs as in production.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <future>
#include <string>

#include "core/util/base64.h"
#include "core/website_fetch/agent.h"
#include "core/website_fetch/fetch.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_net.h"

namespace website_fetch = quillo_core::website_fetch;
using quillo_test::FakeHttpServer;
using quillo_test::FakeRequest;
using quillo_test::FakeResponse;

namespace {

// Has to be a public address, or the address check would refuse the fixture's own site before the
// connector could send it to the fake server.
constexpr const char* kPublicV4 = "93.184.216.34";
constexpr const char* kDeniedText = "io: Website fetch requires a public HTTP(S) destination";
// The eight signature bytes and four filler bytes, 12 in all, which is enough for the byte check
// to accept it as a PNG.
const std::string kPng("\x89PNG\r\n\x1a\n0000", 12);

FakeResponse typed(int status, std::string body, std::string content_type) {
  FakeResponse r = FakeResponse::text(status, std::move(body));
  r.content_type = std::move(content_type);
  return r;
}

FakeResponse html(std::string body) { return typed(200, std::move(body), "text/html; charset=utf-8"); }

// One fake site: "site.example" on port 80 is the fake server.
struct Site : ::testing::Test {
  // Constructed before the constructor body runs, so its port is already known when the route is
  // set up there.
  FakeHttpServer server;
  std::shared_ptr<quillo_test::FakeResolver> resolver = std::make_shared<quillo_test::FakeResolver>();
  std::shared_ptr<quillo_test::LoopbackConnector> connector = std::make_shared<quillo_test::LoopbackConnector>();

  Site() {
    resolver->answer("site.example", {kPublicV4});
    // Routes are keyed by address and port: a dial to port 80 of the public address lands on the
    // port the fake server really listens on.
    connector->route(kPublicV4, 80, server.port());
  }
  website_fetch::NetEnv env() const { return quillo_test::net_env(resolver, connector); }
  // Both helpers build a new environment for each call but share the fixture's resolver and
  // connector, so the counts of lookups and opened connections add up over a whole test.
  auto page(std::string_view url) const { return website_fetch::fetch(url, env()); }
  auto asset(std::string_view url) const { return website_fetch::fetch_asset(url, env()); }
};

TEST_F(Site, FetchesAPageWithItsFinalUrlAndTime) {
  server.on("GET", "/a", {html("<p>hi</p>")});
  // The fragment after # is not part of the final URL, while the query is kept. The server finds
  // the answer by path alone, so "/a" serves "/a?x=1".
  auto fetched = page("http://site.example/a?x=1#top");
  ASSERT_TRUE(fetched) << fetched.error;
  EXPECT_EQ(fetched->url, "http://site.example/a?x=1");
  EXPECT_EQ(fetched->html, "<p>hi</p>");
  EXPECT_GT(fetched->fetched_at, 0u);
  // The first 40 characters end just after the name of the html key, which pins the key order
  // without depending on the fetch time.
  EXPECT_EQ(quillo_core::website::to_json(*fetched).dump().substr(0, 40),
            R"({"url":"http://site.example/a?x=1","html)");
}

// One non-public address spoils the whole answer, even beside a public one, as with mixed.example.
// An IPv4-mapped IPv6 address is refused although the IPv4 address inside it is public, and an
// empty answer gives the same text as a private one.
TEST_F(Site, NamesThatResolveToAnyNonPublicAddressAreRefusedBeforeAnySocket) {
  resolver->answer("private.example", {"10.0.0.5"});
  resolver->answer("mixed.example", {kPublicV4, "192.168.1.1"});
  resolver->answer("mapped.example", {"::ffff:93.184.216.34"});
  resolver->answer("empty.example", {});
  for (const char* url : {"http://private.example/", "https://mixed.example/", "http://mapped.example/",
                          "http://empty.example/"}) {
    auto fetched = page(url);
    ASSERT_FALSE(fetched) << url;
    EXPECT_EQ(fetched.error, kDeniedText) << url;
  }
  // The count covers all four fetches, so none of them got as far as dialling.
  EXPECT_EQ(connector->opens(), 0u);
}

TEST_F(Site, AddressesThatLibcurlRewritesAreRefusedAtTheConnection) {
  // These pass the URL check as names; libcurl itself turns them into 127.0.0.1.
  for (const char* host : {"0x7f.0.0.1", "127.1"}) {
    // The lookup answers with a public address, so nothing in the resolver's reply gives a reason
    // to refuse. The refusal has to come from comparing what libcurl is about to dial.
    resolver->answer(host, {kPublicV4});
    auto fetched = page(std::string("http://") + host + "/");
    ASSERT_FALSE(fetched) << host;
    EXPECT_EQ(fetched.error, kDeniedText) << host;
  }
  EXPECT_EQ(connector->opens(), 0u);
  EXPECT_EQ(server.request_count(), 0u);
}

// The two fetches word the same timeout differently: an asset failure names the stage that ran out
// of time, while a page failure gives the general no-response text.
TEST_F(Site, AHangingLookupTimesOut) {
  resolver->hang("slow.example");
  auto asset_fetch = asset("http://slow.example/a.css");
  ASSERT_FALSE(asset_fetch);
  EXPECT_EQ(asset_fetch.error, "timeout: resolve");
  auto page_fetch = page("http://slow.example/");
  ASSERT_FALSE(page_fetch);
  EXPECT_EQ(page_fetch.error, website_fetch::kNoResponseText);
  EXPECT_EQ(connector->opens(), 0u);
}

TEST_F(Site, LookupFailuresAndRefusedConnectionsGiveIoTexts) {
  website_fetch::NetEnv lost = env();
  // Changes only this copy of the environment. SystemResolver takes its lookup function as an
  // argument, so the failure is produced without asking the machine's real DNS.
  lost.resolver = std::make_shared<website_fetch::SystemResolver>([](const std::string&, std::uint16_t) {
    return website_fetch::Resolution::fail(website_fetch::ResolveFailure::NotFound);
  });
  EXPECT_EQ(website_fetch::fetch("http://nowhere.example/", lost).error,
            "io: Could not find this website. Check the address and your connection.");

  // The inner server is destroyed at the end of the block and its port is closed. Using a port
  // that was just open makes a refused connection the expected result.
  int closed_port = 0;
  {
    FakeHttpServer gone;
    closed_port = gone.port();
  }
  // Port 81 gets its own route, so the fixture's route for port 80 stays as it was.
  connector->route(kPublicV4, 81, closed_port);
  auto refused = asset("http://site.example:81/a.css");
  ASSERT_FALSE(refused);
  // Only the prefix is compared, so the wording after it is left open.
  EXPECT_TRUE(refused.error.starts_with("io: ")) << refused.error;
}

TEST_F(Site, AServerThatDoesNotAnswerInTimeTimesOut) {
  FakeResponse slow = html("late");
  slow.delay = std::chrono::seconds(5);
  server.on("GET", "/slow", {slow});
  website_fetch::Settings short_call;
  // The limit of 300 ms runs out long before the 5 s delay, so the test ends quickly and the
  // result does not hang on a close race.
  short_call.whole = std::chrono::milliseconds(300);
  const auto limited = quillo_test::net_env(resolver, connector, short_call);
  auto page_fetch = website_fetch::fetch("http://site.example/slow", limited);
  ASSERT_FALSE(page_fetch);
  EXPECT_EQ(page_fetch.error, website_fetch::kNoResponseText);
  auto asset_fetch = website_fetch::fetch_asset("http://site.example/slow", limited);
  ASSERT_FALSE(asset_fetch);
  // The stage is "global" here because the limit on the whole call ran out, not the one on the
  // lookup.
  EXPECT_EQ(asset_fetch.error, "timeout: global");
}

TEST_F(Site, FollowsFiveRedirectsAndRefusesTheSixth) {
  // Builds the chain /r0 to /r1 and on to /r6, where each path from /r0 to /r5 redirects once.
  // Starting at /r1 takes five redirects to reach /r6, and starting at /r0 takes six, so the
  // starting point alone decides between success and refusal.
  for (int i = 0; i < 6; ++i) {
    const int status = std::array{301, 302, 303, 307, 308, 302}[i];
    server.on("GET", "/r" + std::to_string(i), {FakeResponse::redirect(status, "/r" + std::to_string(i + 1))});
  }
  server.on("GET", "/r6", {html("end")});
  auto five = page("http://site.example/r1");
  ASSERT_TRUE(five) << five.error;
  EXPECT_EQ(five->url, "http://site.example/r6");
  EXPECT_EQ(five->html, "end");

  auto six = asset("http://site.example/r0");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error, "too many redirects");
  // The one request recorded here was made by the page fetch above.
  EXPECT_EQ(server.requests("/r6").size(), 1u);  // the sixth redirect is never followed
}

// The second hop goes through a lookup and an address check of its own, and may change host, port
// and address family at once. The reported URL is that of the last hop.
TEST_F(Site, ARedirectToAnotherPublicHostIsCheckedAndFollowed) {
  resolver->answer("other.example", {"2606:2800:220:1::1"});
  connector->route("2606:2800:220:1::1", 8080, server.port());
  server.on("GET", "/from", {FakeResponse::redirect(302, "http://other.example:8080/to?q=1")});
  server.on("GET", "/to", {html("there")});
  auto fetched = page("http://site.example/from");
  ASSERT_TRUE(fetched) << fetched.error;
  EXPECT_EQ(fetched->url, "http://other.example:8080/to?q=1");
  EXPECT_EQ(fetched->html, "there");
}

TEST_F(Site, ARedirectToTheLocalMachineIsRefusedWithoutDialling) {
  // The fake server's own loopback URL, the IPv6 loopback address and the name localhost. The
  // first would really reach the server if it were dialled, which is what gives the empty request
  // list at the end its meaning.
  for (std::string location : {server.url("/secret"), std::string("http://[::1]/secret"),
                               std::string("http://localhost/secret")}) {
    server.on("GET", "/jump", {FakeResponse::redirect(302, location)});
    // Taken anew in each pass because the count never goes back. The first hop accounts for the
    // one connection allowed below, and dialling the redirect's target would add a second.
    const std::size_t opens = connector->opens();
    auto fetched = page("http://site.example/jump");
    ASSERT_FALSE(fetched) << location;
    EXPECT_EQ(fetched.error, kDeniedText) << location;
    EXPECT_EQ(connector->opens(), opens + 1) << location;
  }
  EXPECT_TRUE(server.requests("/secret").empty());
}

TEST_F(Site, StatusFailures) {
  server.on("GET", "/gone", {typed(404, "nope", "text/html")});
  server.on("GET", "/broken", {typed(500, "oops", "text/html")});
  server.on("GET", "/moved", {typed(304, "", "text/html")});
  server.on("GET", "/noplace", {typed(302, "", "text/html")});  // a redirect without a Location
  // Only a page has a text of its own for 404; an asset reports the bare status. Answers that are
  // neither a success, an error status nor a redirect that can be followed, such as 304 or a 302
  // without a Location, end in the "unsuccessful response" texts.
  EXPECT_EQ(page("http://site.example/gone").error, website_fetch::kPageNotFoundText);
  EXPECT_EQ(page("http://site.example/broken").error, "http status: 500");
  EXPECT_EQ(asset("http://site.example/gone").error, "http status: 404");
  EXPECT_EQ(page("http://site.example/moved").error, "Website returned an unsuccessful response");
  EXPECT_EQ(page("http://site.example/noplace").error, "Website returned an unsuccessful response");
  EXPECT_EQ(asset("http://site.example/moved").error, "Asset returned an unsuccessful response");
}

TEST_F(Site, MediaTypes) {
  server.on("GET", "/charset", {typed(200, "<p>", "text/html; charset=utf-8")});
  server.on("GET", "/xhtml", {typed(200, "<p>", " application/xhtml+xml ")});
  server.on("GET", "/caps", {typed(200, "<p>", "TEXT/HTML")});
  server.on("GET", "/png", {typed(200, kPng, "IMAGE/PNG; x=y")});
  server.on("GET", "/pdf", {typed(200, "%PDF", "Application/PDF")});
  server.on("GET", "/lying", {typed(200, "not a png", "image/png")});
  EXPECT_TRUE(page("http://site.example/charset"));
  EXPECT_TRUE(page("http://site.example/xhtml"));
  // Pages compare the media type with its letter case, so "TEXT/HTML" fails. Assets are more
  // lenient: "IMAGE/PNG; x=y" loses its parameter and is lowered to "image/png" before it is
  // checked and reported.
  EXPECT_EQ(page("http://site.example/caps").error, "Website response is not HTML");

  auto png = asset("http://site.example/png");
  ASSERT_TRUE(png) << png.error;
  EXPECT_EQ(png->mime_type, "image/png");
  EXPECT_EQ(png->data_base64, quillo_core::util::base64_encode(kPng));
  EXPECT_EQ(quillo_core::website_assets::to_json(*png).dump().substr(0, 45),
            R"({"url":"http://site.example/png","mime_type":)");
  EXPECT_EQ(asset("http://site.example/pdf").error, "Unsupported asset MIME: application/pdf");
  // The header names a supported type, so this failure comes from the byte check that follows the
  // header check.
  EXPECT_EQ(asset("http://site.example/lying").error, "Asset bytes do not match supported MIME image/png");
}

// The caps are exclusive: a body one byte below the page cap is kept, and a body of exactly 10 x
// 1,048,576 = 10,485,760 bytes already fails. Declared and chunked lengths must give the same
// text.
TEST_F(Site, BodyCaps) {
  const std::size_t page_cap = website_fetch::kPageBodyCap;
  server.on("GET", "/under", {html(std::string(page_cap - 1, 'a'))});
  FakeResponse at_cap = html(std::string(page_cap, 'a'));
  server.on("GET", "/at", {at_cap});
  at_cap.chunked = true;  // no declared length: the cap is reached while the body streams
  server.on("GET", "/at-chunked", {at_cap});
  server.on("GET", "/asset", {typed(200, std::string(website_fetch::kAssetBodyCap, 'a'), "text/css")});

  // Bodies of megabytes: the product's own time limits, not the fixture's short ones, so a
  // slow sanitizer build on a busy machine meets the size limit first.
  const website_fetch::NetEnv roomy = quillo_test::net_env(resolver, connector, website_fetch::Settings{});
  auto under = website_fetch::fetch("http://site.example/under", roomy);
  ASSERT_TRUE(under) << under.error;
  EXPECT_EQ(under->html.size(), page_cap - 1);
  EXPECT_EQ(website_fetch::fetch("http://site.example/at", roomy).error,
            "the response body is larger than request limit: 10485760");
  EXPECT_EQ(website_fetch::fetch("http://site.example/at-chunked", roomy).error,
            "the response body is larger than request limit: 10485760");
  // The type and the text would be fine, so the size alone causes the failure.
  EXPECT_EQ(website_fetch::fetch_asset("http://site.example/asset", roomy).error,
            "the response body is larger than request limit: 8388608");
}

TEST_F(Site, PagesMustBeUtf8AndTrailingDotsAreAccepted) {
  // In Latin-1 the byte E9 is a whole letter. In UTF-8 it opens a three-byte sequence, and here
  // nothing follows it, so the page is refused although its header claims UTF-8.
  server.on("GET", "/latin1", {html("caf\xe9")});
  server.on("GET", "/ok", {html("ok")});
  EXPECT_EQ(page("http://site.example/latin1").error, "io: stream did not contain valid UTF-8");
  auto dotted = page("http://site.example./ok");
  ASSERT_TRUE(dotted) << dotted.error;
  // The dot stays in the reported URL even though the host is the same site.
  EXPECT_EQ(dotted->url, "http://site.example./ok");
}

// The brackets belong to the URL only: the route is registered with the bare IPv6 address. No
// lookup happens for either literal, as the resolver's count shows.
TEST_F(Site, IpLiteralsAreDialledThemselves) {
  connector->route("2606:2800:220:1::1", 80, server.port());
  server.on("GET", "/lit", {html("literal")});
  auto v4 = page(std::string("http://") + kPublicV4 + "/lit");
  ASSERT_TRUE(v4) << v4.error;
  auto v6 = page("http://[2606:2800:220:1::1]/lit");
  ASSERT_TRUE(v6) << v6.error;
  EXPECT_EQ(v6->url, "http://[2606:2800:220:1::1]/lit");
  EXPECT_EQ(resolver->calls(), 0u);
}

TEST_F(Site, TheRefusalsOfTheUrlComeBeforeAnyTraffic) {
  // A run of 8193 letters is not a valid URL either, so the text shows that length is checked
  // first.
  EXPECT_EQ(page(std::string(8193, 'a')).error, "Website URL too long");
  EXPECT_EQ(asset(std::string(8193, 'a')).error, "Asset URL too long");
  EXPECT_EQ(page("http://site.example/a b").error, "Invalid website URL");
  EXPECT_EQ(asset("").error, "Invalid asset URL");
  EXPECT_EQ(page("ftp://site.example/").error, kDeniedText);
  EXPECT_EQ(page("http://intranet/").error,
            "io: Enter a complete website address, for example https://example.com.");
  // 8192 bytes are allowed.
  std::string longest = "http://site.example/";
  longest += std::string(8192 - longest.size(), 'p');
  EXPECT_EQ(page(longest).error, website_fetch::kPageNotFoundText) << "reached the server";
  // The one lookup belongs to the longest URL. The refused ones before it never reached the
  // resolver.
  EXPECT_EQ(resolver->calls(), 1u);
}

// The proxy would answer any request with a page of its own, so a fetch that obeyed the variables
// would show up both in the body and in the proxy's request count.
TEST_F(Site, RequestsCarryTheUserAgentAndNoEncodingAndIgnoreProxies) {
  FakeHttpServer proxy;
  proxy.otherwise([](const FakeRequest&) { return html("from the proxy"); });
  const std::string proxy_url = proxy.url();
  // http_proxy is in lower case because libcurl ignores the upper-case form of that one variable.
  // The values apply to the whole process, not just to this test.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) setenv(name, proxy_url.c_str(), 1);
  server.on("GET", "/p", {html("direct")});
  server.on("GET", "/a.css", {typed(200, "a{}", "text/css")});
  auto fetched = page("http://site.example/p");
  auto css = asset("http://site.example/a.css");
  // Cleared before the first ASSERT, which leaves the test at once on failure and would otherwise
  // let the proxy settings leak into later tests.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(name);

  ASSERT_TRUE(fetched) << fetched.error;
  EXPECT_EQ(fetched->html, "direct");
  ASSERT_TRUE(css) << css.error;
  EXPECT_EQ(proxy.request_count(), 0u);
  ASSERT_EQ(server.request_count(), 2u);
  for (const FakeRequest& request : server.requests()) {
    EXPECT_EQ(request.header("user-agent"), std::string("Quillo/") + QUILLO_VERSION);
    EXPECT_FALSE(request.header("accept-encoding"));
  }
  // The fetches ran one after the other, so the page request comes first and the asset request
  // second.
  EXPECT_EQ(server.requests()[0].header("accept"), "text/html,application/xhtml+xml");
  EXPECT_EQ(server.requests()[1].header("accept"), "text/css,image/*,font/*");
}

TEST_F(Site, ThePrivateAgentHandsEveryStatusBack) {
  // The two answers are served in turn: the first send gets the redirect and the second the 500.
  server.on("PUT", "/upload", {FakeResponse::redirect(302, "/elsewhere"), typed(500, "down", "text/plain")});
  website_fetch::AgentRequest request;
  request.method = "PUT";
  request.uri = *website_fetch::parse("http://site.example/upload");
  request.body = "bytes";
  request.body_cap = 1024;
  const auto upload = website_fetch::private_upload_agent(env());
  auto redirected = upload.send(request);
  ASSERT_TRUE(redirected) << redirected.error.text;
  // For this agent a 302 is a result like any other, so the Location is not followed and the
  // caller has to judge the status. The same holds for the 500 below; only a failure to get an
  // answer would make the outcome false.
  EXPECT_EQ(redirected->status, 302);
  auto failed = upload.send(request);
  ASSERT_TRUE(failed) << failed.error.text;
  EXPECT_EQ(failed->status, 500);
  // The body is read separately from the status, and that step can fail on its own.
  auto body = failed->take_body();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "down");
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].body, "bytes");
  EXPECT_TRUE(server.requests("/elsewhere").empty());
}

// A lookup that blocks cannot be interrupted, so resolve has to return at its deadline while the
// lookup goes on in another thread. Whatever that thread delivers later must not reach the caller.
TEST(SystemResolver, AnAnswerAfterTheDeadlineIsDropped) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Captures the shared future by value, so the lookup thread has its own handle on the state it
  // waits for.
  website_fetch::SystemResolver blocked([released](const std::string&, std::uint16_t) {
    released.wait();
    return website_fetch::Resolution::ok({*website_fetch::IpAddress::parse(kPublicV4)});
  });
  // The deadline is the present moment and the lookup cannot finish before release is set, so a
  // timeout is the only possible result.
  auto late = blocked.resolve("site.example", 80, website_fetch::Clock::now());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error, website_fetch::ResolveFailure::Timeout);
  release.set_value();  // the lookup thread finishes after its caller has gone

  website_fetch::SystemResolver quick([](const std::string& host, std::uint16_t) {
    if (host != "site.example") return website_fetch::Resolution::fail(website_fetch::ResolveFailure::NotFound);
    return website_fetch::Resolution::ok({*website_fetch::IpAddress::parse(kPublicV4)});
  });
  // An hour away, so that a slow machine cannot turn the quick answers into timeouts.
  const auto later = website_fetch::Clock::now() + std::chrono::hours(1);
  auto found = quick.resolve("site.example", 80, later);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at(0).text(), kPublicV4);
  auto missing = quick.resolve("nowhere.example", 80, later);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error, website_fetch::ResolveFailure::NotFound);
}

}  // namespace

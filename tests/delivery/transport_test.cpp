// The delivery transport against the fake Orvane service: what a request carries,
// what is refused before anything is sent, how every HTTP outcome becomes an answer
// or a delivery error, and the image transfer to a signed grant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/orvane/client.h"
#include "core/publishing/orvane_transport.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/fake_net.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/memory_credential_store.h"

namespace {

using namespace quillo_core::publishing;
using quillo_core::util::json;
using quillo_test::FakeCredentials;
using quillo_test::FakeOrvane;
using quillo_test::FakeRequest;
using quillo_test::FakeResponse;
using testing::IsEmpty;

// Must be a UUID, or the transport refuses the request before sending. A test that posts different
// content needs another key, because the fake service counts reuse for a different request as a
// violation.
constexpr const char* kKey = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr const char* kPath = "/api/quillo/v1/articles/drafts";

// Turns a text constant into the full error object, so whole errors can be compared and not just
// their codes.
PublishingError error_of(ErrorText text) { return failure(text); }

// The order of the members matters, as they are built from top to bottom: the credentials need the
// service's origin, the transport needs the credentials, and the identity is read from the
// transport. That identity is a snapshot; tests that change the connection later rely on it
// staying as it was.
struct Transport : testing::Test {
  FakeOrvane orvane;
  FakeCredentials credentials{orvane.origin()};
  OrvaneTransport transport{credentials};
  PublishingIdentity identity = *transport.identity();

  // Runs after every test on this fixture, so a request that breaks the fake service's rules fails
  // the test even when its answer looked right.
  void TearDown() override { EXPECT_THAT(orvane.violations(), IsEmpty()); }

  Delivery<json> get(const std::string& path = kPath) {
    return transport.request(identity, "GET", path, std::nullopt, std::nullopt);
  }
  // The default body is an empty object, which is not the same as no body: passing std::nullopt
  // sends a POST of length 0.
  Delivery<json> post(const std::optional<json>& body = json::object(), const std::string& key = kKey) {
    return transport.request(identity, "POST", kPath, body, key);
  }
};

TEST_F(Transport, GetAndPostCarryExactlyTheirHeaders) {
  orvane.script("GET", kPath, FakeResponse::json(200, R"({"drafts":[]})"));
  auto got = get();
  ASSERT_TRUE(got) << got.error.message;
  EXPECT_EQ(*got, json::parse(R"({"drafts":[]})"));

  orvane.script("POST", kPath, FakeResponse::json(201, R"({"id":"d-1"})"));
  // The keys are given as title, body and arrive as body, title; the expected text further down
  // depends on that sorting.
  ASSERT_TRUE(post(json{{"title", "T"}, {"body", "B"}}));
  // The bodyless POST goes out with its length.
  orvane.script("POST", kPath, FakeResponse::json(200, "{}"));
  // A new key, since kKey already belongs to the POST above with a different body.
  ASSERT_TRUE(post(std::nullopt, "2b4e28ba-2fa1-41d2-883f-0016d3cca427"));

  auto log = orvane.log(kPath);
  ASSERT_EQ(log.size(), 3u);
  // The loop covers all three requests, so even the GET and the POST without a body must carry the
  // JSON content type.
  for (const FakeRequest& sent : log) {
    EXPECT_EQ(sent.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Headers that an HTTP library may add on its own; their absence shows that the transport
    // keeps them out.
    for (const char* name : {"user-agent", "accept-encoding", "expect"}) EXPECT_FALSE(sent.header(name)) << name;
  }
  EXPECT_FALSE(log[0].header("idempotency-key"));
  EXPECT_EQ(log[1].header("idempotency-key"), kKey);
  EXPECT_EQ(log[1].body, R"({"body":"B","title":"T"})");
  EXPECT_EQ(log[2].header("content-length"), "0");
  EXPECT_EQ(log[2].body, "");
}

// Only one answer is scripted for two posts. The second has the same key and body, so the fake
// service replays the stored answer and the execution count stays at 1.
TEST_F(Transport, ARepeatedKeyGetsTheStoredAnswerAndRunsOnce) {
  orvane.script("POST", kPath, FakeResponse::json(201, R"({"id":"d-1"})"));
  auto first = post(json{{"a", 1}});
  auto again = post(json{{"a", 1}});
  ASSERT_TRUE(first);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(orvane.executions("POST", kPath), 1u);
}

// Braces, the urn:uuid: prefix and a form without hyphens all count as UUIDs, in either letter
// case. The header must arrive exactly as given: a transport that normalised the key would fail
// the comparison. The keys differ in their first digit, so no two of them are the same UUID.
TEST_F(Transport, TheOtherUuidFormsOfAKeyAreSent) {
  for (const char* key : {"{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}", "urn:uuid:3b4e28ba-2fa1-41d2-883f-0016d3cca427",
                          "4B4E28BA2FA141D2883F0016D3CCA427"}) {
    orvane.script("POST", kPath, FakeResponse::json(200, "{}"));
    EXPECT_TRUE(post(json::object(), key)) << key;
    EXPECT_EQ(orvane.log(kPath).back().header("idempotency-key"), key);
  }
}

// Covers path, origin, method, key, body encoding and body size. The last part takes the size
// limit from both sides: one byte over is refused here, the exact limit is sent at the end.
TEST_F(Transport, RefusesBadRequestsBeforeSendingAnything) {
  // Everything but the origin stays valid, so the refusal can only come from comparing it with the
  // connection's origin.
  PublishingIdentity elsewhere = identity;
  elsewhere.origin = "https://other.example";
  struct Case {
    const char* label;
    Delivery<json> got;
    ErrorText expected;
  };
  // The requests run while this table is being built, one for each row, and the loop below only
  // looks at the results. In the last row 1,048,575 characters and two quotes make 1,048,577
  // bytes, one over 1 MiB.
  const Case cases[] = {
      {"dot-dot segment", get("/api/quillo/v1/articles/../connection"), kInvalidDeliveryRequest},
      {"dot segment", get("/api/quillo/v1/./articles"), kInvalidDeliveryRequest},
      {"query", get("/api/quillo/v1/articles?x=1"), kInvalidDeliveryRequest},
      {"fragment", get("/api/quillo/v1/articles#x"), kInvalidDeliveryRequest},
      {"backslash", get("/api/quillo/v1/articles\\x"), kInvalidDeliveryRequest},
      {"outside the API", get("/api/oauth/token"), kInvalidDeliveryRequest},
      {"the bare prefix's stem", get("/api/quillo/v1"), kInvalidDeliveryRequest},
      {"another origin", transport.request(elsewhere, "GET", kPath, std::nullopt, std::nullopt),
       kInvalidDeliveryRequest},
      {"DELETE", transport.request(identity, "DELETE", kPath, std::nullopt, kKey), kInvalidDeliveryRequest},
      {"POST without key", transport.request(identity, "POST", kPath, json::object(), std::nullopt),
       kMissingRequestKey},
      {"PUT with a non-UUID key", transport.request(identity, "PUT", kPath, json::object(), "key-1"),
       kMissingRequestKey},
      {"body not UTF-8", post(json{{"t", std::string("\xff")}}), kArticleNotEncodable},
      // The compact text of a string is the string and its two quotes.
      {"1,048,577 bytes", post(json(std::string(1024 * 1024 - 1, 'x'))), kArticleOverTransferLimit},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.label;
    EXPECT_EQ(c.got.error, error_of(c.expected)) << c.label;
  }
  // Looks at the log for all paths, since a wrongly accepted path would not show up under kPath.
  EXPECT_THAT(orvane.log(), IsEmpty());

  orvane.script("POST", kPath, FakeResponse::json(200, "{}"));
  // 1,048,574 characters and two quotes make exactly 1,048,576 bytes, so the limit itself is still
  // allowed.
  EXPECT_TRUE(post(json(std::string(1024 * 1024 - 2, 'x'))));
  EXPECT_EQ(orvane.log(kPath).at(0).body.size(), 1024u * 1024u);
}

TEST_F(Transport, ARedirectIsRefusedAndNotFollowed) {
  // The target is on the same origin, so it is the redirect itself that is refused and not a
  // foreign host.
  orvane.script("GET", kPath, FakeResponse::redirect(302, orvane.origin() + "/elsewhere"));
  auto got = get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error, error_of(kRedirectRefused));
  // Counts requests to every path; following the redirect would have added one for /elsewhere.
  EXPECT_EQ(orvane.log().size(), 1u);
}

// A 401 makes the transport ask for a new token and repeat the request once. The repeat differs in
// its token but keeps the idempotency key, so it still counts as the same operation.
TEST_F(Transport, A401IsSentOnceMoreWithARefreshedToken) {
  // Scripted answers are used up in order: the 401 meets the first attempt and the 200 meets the
  // repeat.
  orvane.script("POST", kPath, FakeResponse::json(401, "{}"));
  orvane.script("POST", kPath, FakeResponse::json(200, R"({"ok":true})"));
  auto got = post();
  ASSERT_TRUE(got) << got.error.message;
  auto log = orvane.log(kPath);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(log[1].header("authorization"), "Bearer tok-2");
  EXPECT_EQ(log[1].header("idempotency-key"), kKey);
  // The refresh names the token that was turned down and the epoch the identity was taken at,
  // which ties it to the same connection.
  EXPECT_EQ(credentials.calls().back().rejected, "tok-1");
  EXPECT_EQ(credentials.calls().back().expected, identity.epoch);

  // A second 401 is an answer like any other.
  orvane.script("GET", kPath, FakeResponse::json(401, R"({"error":{"code":"X"}})"));
  // The two bodies differ on purpose: the resulting error must come from this second answer and
  // not from code X in the first.
  orvane.script("GET", kPath, FakeResponse::json(401, R"({"error":{"code":"SCOPE_REQUIRED","retryable":true}})"));
  auto twice = get();
  ASSERT_FALSE(twice);
  PublishingError expected = failure(code::kScopeRequired, service_message(code::kScopeRequired));
  expected.retryable = true;
  EXPECT_EQ(twice.error, expected);
  // Two POSTs and two GETs: the log of a path covers both methods, and there was no third GET
  // after the second 401.
  EXPECT_EQ(orvane.log(kPath).size(), 4u);
}

// The steps build on one another. The same identity is used throughout while the credentials
// behind it change, so each error shows which check noticed the change. The epoch is bumped last,
// because the old identity is of no use from then on.
TEST_F(Transport, ConnectionChangesAreCaughtAtEveryCheck) {
  // The credentials cannot be had, or the refresh after a 401 fails.
  credentials.fail_next();
  EXPECT_EQ(get().error, error_of(kReopenDelivery));
  // The failure is armed inside the handler, when the request already has its token. Armed
  // earlier, it would hit the first token instead and give kReopenDelivery as above.
  orvane.route("GET", kPath, [&](const FakeRequest&) {
    credentials.fail_next();
    return FakeResponse::json(401, "{}");
  });
  EXPECT_EQ(get().error, error_of(kAuthorizationExpired));

  // Another organization behind the same client.
  auto other = FakeCredentials::delivery_connection();
  // Only the organization differs from what the identity holds.
  other.organization.id = "org-2";
  credentials.set_connection(other);
  EXPECT_EQ(get().error, error_of(kOrganizationChanged));
  // Puts the matching connection back; otherwise the steps below would stop at the organization
  // check.
  credentials.set_connection(FakeCredentials::delivery_connection());

  // A sign-in, cancel or disconnect while the request runs.
  orvane.route("GET", kPath, [&](const FakeRequest&) {
    // The 200 is delivered, yet its content is dropped because the epoch is compared again after
    // the answer. The next request, with the same old identity, fails on the comparison made
    // beforehand, hence the different error.
    credentials.bump_epoch();
    return FakeResponse::json(200, "{}");
  });
  EXPECT_EQ(get().error, error_of(kConnectionChangedDuringDelivery));
  // ... and before it starts.
  EXPECT_EQ(get().error, error_of(kReopenDelivery));
}

// Tells apart four ways to fail: content that is not acceptable JSON, too much content, an answer
// that breaks off and no answer at all. Only the last two are marked as worth retrying.
TEST_F(Transport, AnswersThatCannotBeUsed) {
  orvane.script("GET", kPath, FakeResponse::text(204, ""));
  EXPECT_EQ(get().error, error_of(kInvalidServiceResponse));
  // The key "a" appears twice. Many parsers would keep one of the values; here the whole answer is
  // refused.
  orvane.script("GET", kPath, FakeResponse::json(200, "{\"a\":1,\"a\":2}"));
  EXPECT_EQ(get().error, error_of(kInvalidServiceResponse));

  // Sixteen MiB take a while to cross under a sanitizer on a busy machine; the short
  // limit is only for the silent answer below.
  credentials.set_http_limit(std::chrono::seconds(30));
  // One byte over the limit and nothing but spaces, which would not parse either. The expected
  // error is the one for an unreadable response, so the size is what stops it.
  FakeResponse oversized = FakeResponse::json(200, std::string(kMaxAnswerBytes + 1, ' '));
  orvane.script("GET", kPath, oversized);
  EXPECT_EQ(get().error, error_of(kResponseUnreadable));
  FakeResponse broken = FakeResponse::json(200, R"({"long":")" + std::string(5000, 'x') + "\"}");
  // The answer has begun when the connection breaks, which makes it connection_lost() and not
  // network_unavailable().
  broken.break_after = 100;
  orvane.script("GET", kPath, broken);
  auto cut = get();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error, connection_lost());
  EXPECT_TRUE(cut.error.retryable);

  // No answer within the client's (short) limit.
  credentials.set_http_limit(std::chrono::milliseconds(300));
  FakeResponse held = FakeResponse::json(200, "{}");
  // Far longer than the 300 ms limit set above, so the client gives up before the answer starts.
  held.delay = std::chrono::seconds(5);
  orvane.script("GET", kPath, held);
  auto silent = get();
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error, network_unavailable());
  EXPECT_TRUE(silent.error.retryable);
}

TEST_F(Transport, AnUnavailableServiceIsSaidToBeUnavailable) {
  // A gateway's page, an empty answer or one without an error of the service's own.
  const std::pair<long, std::string> unavailable[] = {
      {503, "<html><body>Service Unavailable</body></html>"}, {503, ""}, {502, "{}"}, {504, R"({"message":"busy"})"}};
  // Statuses 502, 503 and 504 count as unavailable when the body holds no error object of the
  // service, whether it is HTML, empty or other JSON. The error is retryable.
  for (const auto& [status, body] : unavailable) {
    orvane.script("GET", kPath, FakeResponse::text(status, body));
    auto got = get();
    ASSERT_FALSE(got) << status << body;
    EXPECT_EQ(got.error, service_unavailable()) << status << body;
    EXPECT_TRUE(got.error.retryable);
  }
  // The service's own error stays its own, and other statuses keep their texts.
  orvane.script("GET", kPath, FakeResponse::json(503, R"({"error":{"code":"OPERATION_IN_PROGRESS"}})"));
  EXPECT_EQ(get().error.code, "OPERATION_IN_PROGRESS");
  // The same kind of page under status 500 is an invalid response, so the body alone does not make
  // the service unavailable.
  orvane.script("GET", kPath, FakeResponse::text(500, "<html></html>"));
  EXPECT_EQ(get().error, error_of(kInvalidServiceResponse));
}

// Each field of an error body is judged by itself: a bad one falls back to its default and the
// others are kept. The second row loses its lower-case code but keeps retryable and the operation
// id.
TEST_F(Transport, ServiceErrorsKeepOnlyWhatIsWellFormed) {
  const std::string id129(129, 'r');
  const std::string code81(81, 'A');
  const std::string code80(80, 'A');
  struct Case {
    const char* body;
    std::string code;
    bool retryable;
    std::optional<std::string> request_id;
    std::optional<std::string> operation_id;
  };
  // A code may hold capital letters and underscores; lower case or a digit turns it into
  // DELIVERY_FAILED, while an unknown code of the right form is kept. retryable counts only as a
  // real boolean, so "yes" reads as false. An id with a space is dropped.
  const Case cases[] = {
      {R"({"error":{"code":"REVIEW_STALE","retryable":false,"request_id":"req_1"}})", "REVIEW_STALE", false, "req_1",
       std::nullopt},
      {R"({"error":{"code":"review_stale","retryable":true,"operation_id":"op-9"}})", "DELIVERY_FAILED", true,
       std::nullopt, "op-9"},
      {R"({"error":{"code":"CODE1"}})", "DELIVERY_FAILED", false, std::nullopt, std::nullopt},
      {R"({"error":{"code":"SOME_NEW_CODE","retryable":"yes"}})", "SOME_NEW_CODE", false, std::nullopt, std::nullopt},
      {R"({"error":{"code":"","request_id":"has space"}})", "", false, std::nullopt, std::nullopt},
      {R"({"message":"no error object"})", "DELIVERY_FAILED", false, std::nullopt, std::nullopt},
      {R"(["not", "an", "object"])", "DELIVERY_FAILED", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    orvane.script("GET", kPath, FakeResponse::json(500, c.body));
    auto got = get();
    ASSERT_FALSE(got) << c.body;
    // The expected message is looked up from the code that remains, so a replaced code also brings
    // the message of its replacement.
    PublishingError expected = failure(c.code, service_message(c.code));
    expected.retryable = c.retryable;
    expected.request_id = c.request_id;
    expected.operation_id = c.operation_id;
    EXPECT_EQ(got.error, expected) << c.body;
  }
  // These call the parser directly to test the lengths: a code of 81 letters is replaced and one
  // of 80 kept, and a request id of 129 characters is dropped.
  EXPECT_EQ(service_error(json::parse(R"({"error":{"code":")" + code81 + R"("}})")).code, "DELIVERY_FAILED");
  EXPECT_EQ(service_error(json::parse(R"({"error":{"code":")" + code80 + R"("}})")).code, code80);
  EXPECT_EQ(service_error(json::parse(R"({"error":{"request_id":")" + id129 + R"("}})")).request_id, std::nullopt);
  EXPECT_EQ(service_error(json::parse(R"({"error":{"code":"REVIEW_STALE"}})")).message,
            "The article changed. Prepare a new preview and review.");
  // A well-formed code without a text of its own gets the general failure message.
  EXPECT_EQ(service_error(json::parse(R"({"error":{"code":"ELSE"}})")).message, kDeliveryFailedText);
}

// ---- Upload ---------------------------------------------------------------------

struct Upload : Transport {
  // A usable grant that points at the fake service itself, far from expiry and with room for 1000
  // bytes. Tests change single fields of it to see which one causes a refusal.
  AssetGrant grant(std::string path = "/upload/a.png") {
    return {orvane.origin() + path, "PUT", {{"x-upload-token", "signed"}}, "2099-01-01T00:00:00Z", 1000};
  }
};

// The transfer carries what the grant lists and none of the headers that API requests get. In
// particular, the connection's bearer token must not reach the storage address.
TEST_F(Upload, OnlyTheGrantsHeadersArrive) {
  ASSERT_TRUE(transport.upload(identity, grant(), "PNGBYTES"));
  AssetGrant typed = grant("/upload/b.png");
  // Header names are accepted in any letter case. An authorization header is allowed when the
  // grant itself brings one, and its value must then arrive in place of the connection's token.
  typed.headers = {{"Content-Type", "image/png"}, {"X-Upsert", "true"}, {"AUTHORIZATION", "Bearer storage"}};
  ASSERT_TRUE(transport.upload(identity, typed, "B"));

  auto plain = orvane.log("/upload/a.png").at(0);
  EXPECT_EQ(plain.method, "PUT");
  EXPECT_EQ(plain.body, "PNGBYTES");
  EXPECT_EQ(plain.header("x-upload-token"), "signed");
  // This grant names no content type, so none may be added, not even a default from the HTTP
  // library.
  for (const char* name : {"authorization", "idempotency-key", "content-type", "expect", "user-agent"}) {
    EXPECT_FALSE(plain.header(name)) << name;
  }
  auto with_type = orvane.log("/upload/b.png").at(0);
  EXPECT_EQ(with_type.header("content-type"), "image/png");
  EXPECT_EQ(with_type.header("x-upsert"), "true");
  EXPECT_EQ(with_type.header("authorization"), "Bearer storage");
}

TEST_F(Upload, RefusesUnusableGrantsBeforeSending) {
  // 2000000000 is 2033-05-18T03:33:20Z. The first row expires one second earlier. The second
  // expires within that very second, and its fraction .9 does not help: the grant counts as over.
  credentials.set_now(2000000000);
  // Starts every row from a fresh valid grant, so the one change passed in is what gets it
  // refused.
  auto with = [&](auto change) {
    AssetGrant g = grant();
    change(g);
    return g;
  };
  struct Case {
    const char* label;
    AssetGrant grant;
    std::string bytes;
    ErrorText expected;
  };
  // The rows with numbers sit just past their limit where they can: 10,485,761 is 10 MiB and one
  // byte, 16,385 is 16 KiB and one byte, and "four" is one byte more than the 3 granted. The
  // expected texts separate a bad grant, an unreadable address, an insecure address and a bad
  // header.
  const Case cases[] = {
      {"expired", with([](AssetGrant& g) { g.expires_at = "2033-05-18T03:33:19Z"; }), "x", kUploadInstructions},
      {"expiring this second", with([](AssetGrant& g) { g.expires_at = "2033-05-18T03:33:20.9Z"; }), "x",
       kUploadInstructions},
      {"method put", with([](AssetGrant& g) { g.method = "put"; }), "x", kUploadInstructions},
      {"max_bytes over 10 MiB", with([](AssetGrant& g) { g.max_bytes = 10485761; }), "x", kUploadInstructions},
      {"more bytes than granted", with([](AssetGrant& g) { g.max_bytes = 3; }), "four", kUploadInstructions},
      {"url over 8192 bytes", with([&](AssetGrant& g) { g.url += std::string(8192, 'a'); }), "x",
       kUploadInstructions},
      {"nine headers", with([](AssetGrant& g) {
         // Adds x-a to x-i beside the grant's own token header. A foreign name alone gives
         // kUploadHeaders, as a later row shows, so kUploadInstructions here means that the number
         // of headers is checked before their names.
         for (char c = 'a'; c < 'a' + 9; ++c) g.headers[std::string("x-") + c] = "v";
       }),
       "x", kUploadInstructions},
      {"not a URI", with([](AssetGrant& g) { g.url = "https://bad host/x"; }), "x", kUploadDestination},
      {"http to a public host", with([](AssetGrant& g) { g.url = "http://storage.example/x"; }), "x",
       kUploadNotSecure},
      {"another loopback port", with([](AssetGrant& g) { g.url = "http://127.0.0.1:1/upload/x"; }), "x",
       kUploadNotSecure},
      {"https to a private address", with([](AssetGrant& g) { g.url = "https://10.0.0.1/x"; }), "x",
       kUploadNotSecure},
      {"a foreign header", with([](AssetGrant& g) { g.headers["x-other"] = "v"; }), "x", kUploadHeaders},
      {"a CR in a value", with([](AssetGrant& g) { g.headers["x-upload-token"] = "a\rb"; }), "x", kUploadHeaders},
      {"a value over 16 KiB", with([](AssetGrant& g) { g.headers["x-upsert"] = std::string(16385, 'v'); }), "x",
       kUploadHeaders},
  };
  // Outside addresses go through a checked agent that reaches nothing beyond this machine.
  auto connector = std::make_shared<quillo_test::LoopbackConnector>();
  // Built with a resolver that has no answers scripted and a connector that counts its opens, so
  // an attempt to reach an outside address would be noticed.
  OrvaneTransport fenced(credentials, quillo_test::net_env(std::make_shared<quillo_test::FakeResolver>(), connector));
  for (const Case& c : cases) {
    auto sent = fenced.upload(identity, c.grant, c.bytes);
    ASSERT_FALSE(sent) << c.label;
    EXPECT_EQ(sent.error, error_of(c.expected)) << c.label;
  }
  EXPECT_THAT(orvane.log(), IsEmpty());
  // The log covers the fake service and this count covers all other hosts; together they show that
  // every refusal came before a connection was opened.
  EXPECT_EQ(connector->opens(), 0u);
}

TEST_F(Upload, ASecureGrantGoesThroughTheCheckedAgentAndNothingLoosensTls) {
  auto resolver = std::make_shared<quillo_test::FakeResolver>();
  auto connector = std::make_shared<quillo_test::LoopbackConnector>();
  resolver->answer("storage.example", {"93.184.216.34"});
  const std::string origin = orvane.origin();
  // Leads the storage host's port 443 to the fake service, whose port is whatever follows the last
  // colon of its origin.
  connector->route("93.184.216.34", 443, std::stoi(origin.substr(origin.rfind(':') + 1)));
  OrvaneTransport checked(credentials, quillo_test::net_env(resolver, connector));
  AssetGrant g = grant();
  g.url = "https://storage.example/upload/a.png";
  auto sent = checked.upload(identity, g, "x");
  ASSERT_FALSE(sent);
  // The address passes the checks and a connection is opened once, but no secure session comes
  // about with the fake service. The upload must then fail and must not be repeated in a weaker
  // way, so the service logs no request.
  EXPECT_EQ(sent.error, error_of(kUploadNotConfirmed));
  EXPECT_EQ(connector->opens(), 1u);
  EXPECT_THAT(orvane.log("/upload/a.png"), IsEmpty());
}

// Walks through the checks around a transfer: the storage's refusal, a connection that changes
// while the bytes are under way, one that had changed before, and credentials that cannot be had.
TEST_F(Upload, TheConnectionMustHoldAroundTheTransfer) {
  orvane.script("PUT", "/upload/a.png", FakeResponse::text(403, "denied"));
  EXPECT_EQ(transport.upload(identity, grant(), "x").error, error_of(kUploadNotConfirmed));

  orvane.route("PUT", "/upload/a.png", [&](const FakeRequest&) {
    // The storage answers 200, but the epoch no longer matches the identity, so the upload is
    // still reported as failed. The identity stays outdated from here on, which is why the next
    // upload is refused before its transfer.
    credentials.bump_epoch();
    return FakeResponse::text(200, "");
  });
  EXPECT_EQ(transport.upload(identity, grant(), "x").error, error_of(kConnectionChangedDuringTransfer));
  EXPECT_EQ(transport.upload(identity, grant(), "x").error, error_of(kConnectionChangedBeforeTransfer));
  // The identity is still outdated, yet the error is a different one: the credentials are fetched
  // first, and the epoch can only be compared once they are there.
  credentials.fail_next();
  EXPECT_EQ(transport.upload(identity, grant(), "x").error, error_of(kConnectToDeliver));
}

TEST(GrantExpiry, ReadsItsOwnGrammar) {
  // 1970-01-02T00:00:00Z is 86,400.
  struct Case {
    const char* text;
    std::uint64_t now;
    bool expected;
  };
  // Rows with now = 0 that expect false test the grammar, since any readable date after 1970 would
  // lie ahead of 0. Digits may be few, and signs pass, as in "+2099" and "-0". An overlong day
  // runs into the next month: 31 February is 31 + 30 = 61 days after 1 January, which is 3 March.
  // Years too large or too small for the calculation must be refused and not wrap around.
  const Case cases[] = {
      {"2099-01-01T00:00:00.5Z", 4000000000, true},
      {"2099-1-1T0:0:0Z", 4000000000, true},
      {"+2099-01-01T00:00:00Z", 4000000000, true},
      {"2099-01-01T00:00:00+00:00", 0, false},
      {"2099-01-01 00:00:00Z", 0, false},
      {"10000-01-01T00:00:00Z", 0, false},
      {"1969-12-31T23:59:59Z", 0, false},
      {"1970-01-02T00:00:00Z", 86399, true},
      {"1970-01-02T00:00:00Z", 86400, false},  // expires in the current second
      {"1970-01-02T00:00:00.999Z", 86400, false},
      {"1970-02-31T00:00:00Z", 61 * 86400 - 1, true},  // 3 March
      {"1970-02-31T00:00:00Z", 61 * 86400, false},
      {"2099-13-01T00:00:00Z", 0, false},
      {"2099-01-32T00:00:00Z", 0, false},
      {"2099-01-01T24:00:00Z", 0, false},
      {"2099-01-01T00:60:00Z", 0, false},
      {"2099-01-01T00:00:60Z", 0, false},
      {"2099-01-01T00:00Z", 0, false},
      {"2099-01-01-01T00:00:00Z", 0, false},
      {"2099--01T00:00:00Z", 0, false},
      {"2099-01-01T00:00:0xZ", 0, false},
      {"2099-01-01T00:00:-0Z", 0, true},
      {"99999999999999999999-01-01T00:00:00Z", 0, false},
      {"-9223372036854775808-01-01T00:00:00Z", 0, false},
      {"2099-01-01T00:00:00z", 0, false},
  };
  // Expects without stopping, so one run reports every row that is wrong, each named by its text.
  for (const Case& c : cases) EXPECT_EQ(grant_not_expired(c.text, c.now), c.expected) << c.text;
}

// Stands apart from the Transport fixture, whose teardown demands that there be no violations,
// while this test provokes two.
TEST(FakeOrvaneDelivery, ReusingAKeyForAnotherRequestIsAViolation) {
  FakeOrvane orvane;
  FakeCredentials credentials(orvane.origin());
  OrvaneTransport transport(credentials);
  const PublishingIdentity identity = *transport.identity();
  orvane.script("POST", kPath, FakeResponse::json(200, "{}"));
  // Binds kKey to this method, path and body; the next two requests each change one of them.
  ASSERT_TRUE(transport.request(identity, "POST", kPath, json{{"a", 1}}, kKey));
  EXPECT_FALSE(transport.request(identity, "POST", kPath, json{{"a", 2}}, kKey));
  EXPECT_FALSE(transport.request(identity, "PUT", kPath, json{{"a", 1}}, kKey));
  EXPECT_EQ(orvane.violations().size(), 2u);
  // The refused reuse does not run the operation again.
  EXPECT_EQ(orvane.executions("POST", kPath), 1u);
}

// ---- Over the real client ---------------------------------------------------------

std::shared_ptr<quillo_core::orvane::OrvaneClient> client_for(
    const FakeOrvane& orvane, std::shared_ptr<quillo_test::MemoryCredentialStore> store) {
  // The clock is fixed and counts in milliseconds, so token expiry does not depend on when the
  // test runs. The HTTP limit keeps a hanging request from holding up the test for long.
  quillo_core::orvane::ClientOptions options;
  options.http_limit = std::chrono::milliseconds(2000);
  options.clock = [] { return std::uint64_t{1'700'000'000'000}; };
  return *quillo_core::orvane::OrvaneClient::create(
      orvane.origin(), std::move(store), std::make_shared<quillo_core::orvane::ManualFixtureBrowser>(), options);
}

// Runs the transport over the real client in place of FakeCredentials, to show that the adapter
// between them reports the same identity, errors and refresh behaviour.
TEST(ClientTransport, UsesTheClientsTokensAndRefreshesAfterA401) {
  FakeOrvane orvane;
  // With an empty store the client has no connection, so asking for an identity fails and no
  // request is needed to find out.
  auto unconnected = client_credentials(client_for(orvane, std::make_shared<quillo_test::MemoryCredentialStore>()));
  auto none = OrvaneTransport(*unconnected).identity();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error, error_of(kConnectToDeliver));

  auto store = std::make_shared<quillo_test::MemoryCredentialStore>();
  // The fixed clock's moment in seconds plus one hour: the saved token is still valid, so the
  // first request goes out with it and only the 401 causes a refresh.
  const auto saved = orvane.seed_connection(*store, 1'700'000'000 + 3600);
  auto client = client_for(orvane, store);
  auto credentials = client_credentials(client);
  OrvaneTransport transport(*credentials);
  auto identity = transport.identity();
  ASSERT_TRUE(identity) << identity.error.message;
  EXPECT_EQ(identity->origin, orvane.origin());
  EXPECT_EQ(identity->connection, saved.connection);
  // The epoch that guards every delivery is the client's own attempt counter, so a change of that
  // counter makes identities taken earlier outdated.
  EXPECT_EQ(identity->epoch, client->state().lock()->attempt);

  orvane.script("GET", kPath, FakeResponse::json(401, "{}"));
  orvane.script("GET", kPath, FakeResponse::json(200, R"({"ok":1})"));
  auto got = transport.request(*identity, "GET", kPath, std::nullopt, std::nullopt);
  ASSERT_TRUE(got) << got.error.message;
  auto log = orvane.log(kPath);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + saved.access);
  // Only compared for being different, because the new token is made up by the fake service during
  // the refresh.
  EXPECT_NE(log[1].header("authorization"), log[0].header("authorization"));
  // One call to the token endpoint in the whole test: the refresh happens once, and only after the
  // 401.
  EXPECT_EQ(orvane.log("/api/oauth/token").size(), 1u);
}

}  // namespace

// The capabilities read over a scripted transport: what is sent, which answers are
// accepted, and how the accepted record reaches the front end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/publishing/client.h"
#include "tests/support/fake_delivery.h"

namespace {

using namespace quillo_core::publishing;
using quillo_core::util::dump;
using quillo_core::util::json;
using Answer = quillo_test::FakeTransport::Answer;

// An answer for FakeTransport's identity (organization "org-1", user "user-1").
json capabilities_answer() {
  // Accepted as it stands, since its organization and actor ids are those of the fake transport's
  // identity. A test that needs a refusal starts from a fresh copy and changes it, so a refusal
  // comes from that change alone.
  return json::parse(R"({
    "schema_version": 1, "organization_id": "org-1", "actor_id": "user-1",
    "scopes": ["website:read", "brand:read", "article:read", "article:draft"],
    "features": {"read": {"enabled": true, "reason_code": null},
                 "publish": {"enabled": false, "reason_code": "NOT_ENTITLED"}},
    "limits": {"article_bytes": 1048576, "image_count": 30, "image_bytes": 10485760,
               "total_image_bytes": 104857600, "image_pixels": 40000000},
    "provider_policy_revision": "policy-3"})");
}

// Scripts the answer before the client asks for it, under the same path constant the client's read
// is expected to use. The client lives only for this call; the transport belongs to the caller,
// who can still look at its request log afterwards.
Delivery<PublishingCapabilities> read_with(quillo_test::FakeTransport& transport, const json& answer) {
  transport.answer("GET", std::string(kCapabilitiesPath), Answer::ok(answer));
  return PublishingClient(transport).capabilities();
}

TEST(Capabilities, OneBareGetUnderTheCurrentIdentity) {
  quillo_test::FakeTransport transport;
  auto got = read_with(transport, capabilities_answer());
  ASSERT_TRUE(got) << got.error.message;
  // A switched-off feature keeps its reason code, so the pair is compared as a whole and not just
  // the flag.
  EXPECT_EQ(got->features.at("publish"), (CapabilityDecision{false, "NOT_ENTITLED"}));
  EXPECT_EQ(got->limits.image_pixels, 40000000u);

  auto sent = transport.requests();
  // Stops the test here when the count is wrong, because the lines below index into the log.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // Spelled out instead of taken from kCapabilitiesPath: read_with scripts by that constant, so a
  // changed constant would go unnoticed without this literal.
  EXPECT_EQ(sent[0].path, "/api/quillo/v1/capabilities");
  EXPECT_FALSE(sent[0].body);
  EXPECT_FALSE(sent[0].key);
  EXPECT_EQ(sent[0].identity, transport.current_identity());
}

// The rules the rows pin down: each scope must be known, none may appear twice, and both
// website:read and brand:read must be there. Order does not matter, as the second row lists all
// six out of order and is accepted.
TEST(Capabilities, GrantedScopesMustBeTheKnownOnes) {
  // The smallest set that is accepted; the last row drops brand:read from it, adds article:read
  // and is refused.
  const std::vector<std::string> base = {"website:read", "brand:read"};
  struct Case {
    std::vector<std::string> scopes;
    bool accepted;
  };
  const Case cases[] = {
      {base, true},
      {{"article:publish", "brand:read", "article:review", "website:read", "article:draft", "article:read"}, true},
      {{"website:read", "brand:read", "article:read", "article:read"}, false},
      {{"website:read", "brand:read", "admin"}, false},
      {{"website:read", "article:read"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.scopes));
    quillo_test::FakeTransport transport;
    json answer = capabilities_answer();
    // Replaces the whole list, so the four scopes of the base answer play no part in the row.
    answer["scopes"] = c.scopes;
    auto got = read_with(transport, answer);
    EXPECT_EQ(bool(got), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(got.error, failure(kInvalidOrOversizedResponse));
    }
  }
}

// Every row ends in the same error, whether the JSON has the wrong shape or is well formed but
// belongs to another organization or actor. Ids are compared with their case: "ORG-1" is not
// "org-1".
TEST(Capabilities, AnswersThatAreNotForThisConnectionOrDoNotDecodeAreInvalid) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  // 257 is 256 + 1, so its low byte is 1: a version narrowed to eight bits before the comparison
  // would pass as schema 1. The row holds the check to the full number.
  const Case cases[] = {
      {"read without enabled", [](json& a) { a["features"]["read"].erase("enabled"); }},
      {"enabled as text", [](json& a) { a["features"]["read"]["enabled"] = "true"; }},
      {"schema 2", [](json& a) { a["schema_version"] = 2; }},
      {"schema 257", [](json& a) { a["schema_version"] = 257; }},
      {"other organization", [](json& a) { a["organization_id"] = "org-2"; }},
      {"organization in other case", [](json& a) { a["organization_id"] = "ORG-1"; }},
      {"other actor", [](json& a) { a["actor_id"] = "user-2"; }},
      {"limit missing", [](json& a) { a["limits"].erase("image_count"); }},
      {"extra key", [](json& a) { a["debug"] = true; }},
      {"null answer", [](json& a) { a = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quillo_test::FakeTransport transport;
    // Built anew for each row, since the change edits it in place and would otherwise leak into
    // the next row.
    json answer = capabilities_answer();
    c.change(answer);
    auto got = read_with(transport, answer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error, failure(kInvalidOrOversizedResponse));
  }
}

// What may be left out of an answer is written as null in the record: beta has no reason_code and
// the policy revision is erased, yet both keys appear in the output. Features come out sorted by
// name, so the added beta precedes publish and read.
TEST(Capabilities, FrontEndGetsEveryKeyInOrderWithUnknownFeaturesAndNulls) {
  quillo_test::FakeTransport transport;
  json answer = capabilities_answer();
  answer["features"]["beta"] = json{{"enabled", true}};
  answer.erase("provider_policy_revision");
  auto got = read_with(transport, answer);
  ASSERT_TRUE(got) << got.error.message;
  EXPECT_EQ(dump(to_record(*got)),
            R"({"schema_version":1,"organization_id":"org-1","actor_id":"user-1",)"
            R"("scopes":["website:read","brand:read","article:read","article:draft"],)"
            R"("features":{"beta":{"enabled":true,"reason_code":null},"publish":{"enabled":false,)"
            R"("reason_code":"NOT_ENTITLED"},"read":{"enabled":true,"reason_code":null}},)"
            R"("limits":{"article_bytes":1048576,"image_count":30,"image_bytes":10485760,)"
            R"("total_image_bytes":104857600,"image_pixels":40000000},"provider_policy_revision":null})");
}

// The client needs an identity before it can send, so a failed identity ends the read with an
// empty request log. A transport failure comes later; in both cases the caller gets the very error
// that was raised.
TEST(Capabilities, IdentityAndTransportFailuresComeBackUnchanged) {
  quillo_test::FakeTransport transport;
  transport.fail_identity(failure(kConnectToDeliver));
  auto got = PublishingClient(transport).capabilities();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error, failure(kConnectToDeliver));
  EXPECT_TRUE(transport.requests().empty());

  // A second transport, because the first has been told to fail its identity and would not get as
  // far as sending.
  quillo_test::FakeTransport offline;
  PublishingError service = failure("SITE_UNSUPPORTED", "This site does not support connected delivery yet.");
  // With a request id the error holds more than a code and a message, so a client that rebuilt it
  // from those two would lose something.
  service.request_id = "req-1";
  for (const PublishingError& error : {network_unavailable(), service}) {
    offline.answer("GET", std::string(kCapabilitiesPath), Answer::fail(error));
    auto failed = PublishingClient(offline).capabilities();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error, error);
  }
}

}  // namespace

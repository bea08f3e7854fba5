// The client's read requests against the fake service: the address rules, the
// authorized request and what it leaves in the status, the connection request and
// the status refresh.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/orvane/client.h"
#include "core/util/record.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/memory_credential_store.h"

namespace {

using namespace quillo_core::orvane;
using quillo_core::util::json;
using quillo_test::FakeOrvane;
using quillo_test::FakeResponse;
using quillo_test::MemoryCredentialStore;
using Op = MemoryCredentialStore::Op;

constexpr std::uint64_t kNow = 1'800'000'000;  // the injected clock, in seconds
constexpr const char* kPath = "/api/quillo/v1/connection";

// One service, store and client for each instance, so scripted replies and status do not carry
// over between cases. The service is held by pointer so that a test can destroy it and leave the
// client without one. stored() asks the service for its origin and cannot be used after that.
struct Fixture {
  std::unique_ptr<FakeOrvane> orvane = std::make_unique<FakeOrvane>();
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<OrvaneClient> client;
  // What was seeded, kept for comparison with what the store holds later; empty when nothing was
  // seeded.
  std::optional<Credentials> saved;

  // `seed`: a saved connection whose token is good for another hour.
  explicit Fixture(bool seed = true) {
    // The connection is saved before the client exists, so the client finds it as it would after a
    // restart. Its expiry of 1,800,003,600 lies an hour past the fixed clock, so no refresh is due
    // unless the service answers 401.
    if (seed) saved = orvane->seed_connection(*store, kNow + 3600);
    ClientOptions options;
    // The clock counts in milliseconds while kNow and the expiry are in seconds, hence the factor
    // of 1000.
    options.clock = [] { return kNow * 1000; };
    client = *OrvaneClient::create(orvane->origin(), store, std::make_shared<ManualFixtureBrowser>(), options);
  }

  // Success becomes an empty text, so a case table needs a single error column for both outcomes.
  std::string error_of(const RequestOutcome<QuilloConnection>& result) { return result ? "" : result.error.text(); }
  std::optional<Credentials> stored() { return quillo_test::stored_connection(*store, orvane->origin()); }
};

// The default connection's reply with `extra` merged into its top-level object.
std::string connection_reply(const json& extra = json::object()) {
  // A key in `extra` that the record already has replaces the record's value as a whole; nested
  // objects are not merged.
  json reply = json(write_connection(FakeOrvane::default_connection()));
  reply.update(extra);
  return quillo_core::util::dump(reply);
}

// A connection reply of exactly `size` bytes.
std::string reply_of_size(std::size_t size) {
  std::string text = connection_reply({{"pad", ""}});
  // The 7 is the length of the searched text `"pad":"`, so `at` points just inside the empty
  // value.
  const auto at = text.find(R"("pad":")") + 7;
  // The letter p needs no JSON escape, so each one adds exactly one byte. `size` must not be below
  // the unpadded length, or the unsigned subtraction wraps around.
  text.insert(at, std::string(size - text.size(), 'p'));
  return text;
}

// Escaping works byte by byte with upper-case hex digits, so é, the bytes C3 A9, becomes two
// escapes. A "%" is escaped too, which means that text already escaped is escaped a second time.
// Dots are kept, so ".." passes through unchanged and has to be refused by the identifier rule
// instead.
TEST(OrvaneEncode, KeepsUnreservedBytesAndEscapesEveryOther) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"a:b", "a%3Ab"},
      {"k=v&x", "k%3Dv%26x"},
      {"+%", "%2B%25"},
      {"\xC3\xA9", "%C3%A9"},  // é, one escape per byte
      {"..", ".."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in;
}

// A missing cursor leaves the path as it is, but an empty one is an error. The value is escaped,
// so "a=b&c" cannot add a second query parameter. The control character rule is the same as for
// identifiers.
TEST(OrvaneWithCursor, AddsABoundedCursorEncoded) {
  struct Case {
    std::string name;
    std::optional<std::string> cursor;
    std::string result;  // the path, or the error
  } cases[] = {
      {"absent", std::nullopt, "/api/quillo/v1/sites"},
      {"empty", "", "Invalid Orvane cursor"},
      {"with = and &", "a=b&c", "/api/quillo/v1/sites?cursor=a%3Db%26c"},
      {"2,048 bytes", std::string(2048, 'c'), "/api/quillo/v1/sites?cursor=" + std::string(2048, 'c')},
      {"2,049 bytes", std::string(2049, 'c'), "Invalid Orvane cursor"},
      {"a tab", "a\tb", "Invalid Orvane cursor"},
      {"U+0085", "a\xC2\x85", "Invalid Orvane cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = with_cursor("/api/quillo/v1/sites", c.cursor);
    EXPECT_EQ(path ? *path : path.error.text(), c.result);
  }
}

// The outcomes fall into three groups. Replies 400, 403, 404 and 409 concern the one request, so
// the connection stays shown beside the error. A redirect, an unexpected status or an unusable
// body turns the status to failed and hides the connection, but keeps it stored. Only a second
// 401, after a refresh, removes the stored credentials.
TEST(OrvaneAuthorizedRequest, MapsEveryReplyToItsTextAndStatus) {
  const std::string ok;
  const std::string oversized = "Invalid or oversized Orvane response";
  const std::string invalid = "Invalid Orvane response";
  const std::string failed = "Orvane request failed";
  // A reply that would parse but for one byte that is not UTF-8, in a value of a key
  // the record ignores.
  std::string not_utf8 = connection_reply({{"note", "?"}});
  // The + 1 steps over the opening quote, so the question mark alone is replaced. The byte 0xff
  // never occurs in UTF-8.
  not_utf8.replace(not_utf8.find(R"("?")") + 1, 1, "\xff");
  // A body that breaks off gets the "oversized" text. "Invalid Orvane response" is kept for a body
  // that arrives whole but does not hold the record.
  FakeResponse broken = FakeResponse::json(200, connection_reply());
  broken.break_after = 20;
  // `requests` counts those sent to the connection path; a token refresh goes elsewhere and is not
  // included. The refresh cases therefore expect 2: the refused request and its retry.
  struct Case {
    std::string name;
    std::vector<FakeResponse> replies;  // scripted; then the fake answers itself
    std::string error;                  // returned, and the status's error
    std::string kind;
    bool shown;     // the status shows the saved connection
    bool kept;      // the store still holds it
    std::size_t requests = 1;
  } cases[] = {
      {"200", {}, ok, "connected", true, true},
      {"400", {FakeResponse::json(400, "{}")}, "Orvane rejected the request parameters", "connected", true, true},
      {"403", {FakeResponse::json(403, "{}")}, "Orvane denied access to this resource", "connected", true, true},
      {"404", {FakeResponse::json(404, "{}")}, "Orvane resource is unavailable", "connected", true, true},
      {"409", {FakeResponse::json(409, "{}")},
       "Orvane cannot provide this resource within the desktop limits. Open it in Orvane.", "connected", true,
       true},
      {"401, refresh, 200", {FakeResponse::json(401, "{}")}, ok, "connected", true, true, 2},
      {"401, refresh, 401", {FakeResponse::json(401, "{}"), FakeResponse::json(401, "{}")},
       "Orvane authorization expired or was revoked", "expired", false, false, 2},
      {"302", {FakeResponse::redirect(302, "/api/quillo/v1/elsewhere")}, "Orvane redirect refused", "failed", false,
       true},
      {"201", {FakeResponse::json(201, connection_reply())}, failed, "failed", false, true},
      {"204", {FakeResponse::text(204, "")}, failed, "failed", false, true},
      {"500", {FakeResponse::json(500, "{}")}, failed, "failed", false, true},
      {"cap - 1", {FakeResponse::json(200, reply_of_size(kConnectionReplyCap - 1))}, ok, "connected", true, true},
      {"cap + 1", {FakeResponse::json(200, reply_of_size(kConnectionReplyCap + 1))}, oversized, "failed", false,
       true},
      {"broken off", {broken}, oversized, "failed", false, true},
      {"not UTF-8", {FakeResponse::json(200, not_utf8)}, oversized, "failed", false, true},
      {"not JSON", {FakeResponse::json(200, "{")}, invalid, "failed", false, true},
      {"missing scopes", {FakeResponse::json(200, R"({"connection_id":"conn-1","user":{"id":"user-1","display_name":""},)"
                                                   R"("organization":{"id":"org-1","name":""}})")},
       invalid, "failed", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Scripted replies are used up in order, so two 401 entries answer the first request and the
    // retry.
    for (const auto& reply : c.replies) f.orvane->script("GET", kPath, reply);
    auto result = f.client->connection();
    EXPECT_EQ(f.error_of(result), c.error);
    auto status = f.client->snapshot();
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.connection.has_value(), c.shown);
    if (c.shown) {
      EXPECT_EQ(*status.connection, f.saved->connection);
    }
    EXPECT_EQ(status.error.value_or(""), c.error);
    // The exact count also shows that nothing but a 401 is retried, and the empty log below shows
    // that the redirect was not followed.
    EXPECT_EQ(f.orvane->log(kPath).size(), c.requests);
    EXPECT_TRUE(f.orvane->log("/api/quillo/v1/elsewhere").empty());
    if (!c.kept) {
      EXPECT_TRUE(f.store->entries().empty());
      // With the credentials gone there is nothing left for the follow-up request below to use.
      continue;
    }
    auto stored = f.stored();
    ASSERT_TRUE(stored);
    // Two requests with the store intact mean that the refresh worked, so the second request must
    // carry the new token and not the seeded one.
    if (c.requests == 2) {  // the refreshed tokens were saved and used for the retry
      EXPECT_NE(stored->access, f.saved->access);
      EXPECT_EQ(f.orvane->log(kPath)[1].header("authorization"), "Bearer " + stored->access);
    } else {
      EXPECT_EQ(*stored, *f.saved);
    }
    // The next successful request shows the connection without an error again.
    ASSERT_TRUE(f.client->connection());
    EXPECT_EQ(f.client->snapshot().kind, "connected");
    EXPECT_FALSE(f.client->snapshot().error);
  }
}

TEST(OrvaneAuthorizedRequest, SendsOnlyTheBearerTokenAndNeedsAResponse) {
  Fixture f;
  ASSERT_TRUE(f.client->connection());
  auto sent = f.orvane->log(kPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, kPath);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + f.saved->access);
  EXPECT_TRUE(sent[0].body.empty());
  // Comparing the whole set of names catches headers that an HTTP library may add by itself, such
  // as Accept or User-Agent.
  std::set<std::string> names;
  for (const auto& [name, value] : sent[0].headers) names.insert(name);
  // host is HTTP's own; the rest are the fake server's notes on the connection.
  std::erase_if(names, [](const std::string& name) {
    return name == "host" || name.starts_with("remote_") || name.starts_with("local_");
  });
  EXPECT_EQ(names, std::set<std::string>{"authorization"});

  // The service stopped: unreachable, shown as failed, the connection kept.
  f.orvane.reset();
  EXPECT_EQ(f.error_of(f.client->connection()), "Orvane is unreachable; local drafts remain available");
  EXPECT_EQ(f.client->snapshot().kind, "failed");
  EXPECT_FALSE(f.client->snapshot().connection);
  EXPECT_EQ(f.store->entries().size(), 2u);
}

TEST(OrvaneAuthorizedRequest, APendingSignInKeepsItsStatusUnlessTheRequestFails) {
  Fixture f;
  {
    // The braces release the locked state before the client is used again, since its calls work on
    // the same state.
    auto state = f.client->state().lock();
    state->status.kind = "authorizing";
    state->status.stage = "browser";
    state->status.authorization_url = "http://127.0.0.1:1/authorize";
  }
  const auto pending = f.client->snapshot();
  ASSERT_TRUE(f.client->connection());
  // The whole status is compared: a successful request must not turn a sign-in in progress into
  // "connected".
  EXPECT_EQ(f.client->snapshot(), pending);

  f.orvane->script("GET", kPath, FakeResponse::json(500, "{}"));
  EXPECT_EQ(f.error_of(f.client->connection()), "Orvane request failed");
  auto status = f.client->snapshot();
  EXPECT_EQ(status.kind, "failed");
  EXPECT_EQ(status.error, "Orvane request failed");
  // The failure replaces the kind and the error but leaves the stage and the authorization address
  // of the sign-in as they were.
  EXPECT_EQ(status.stage, "browser");
  EXPECT_EQ(status.authorization_url, pending.authorization_url);
}

// The request runs on another thread and is held at the service, so the disconnect is certain to
// happen between sending and answering.
TEST(OrvaneAuthorizedRequest, ADisconnectWhileTheRequestIsHeldDropsItsResult) {
  Fixture f;
  auto gate = f.orvane->gate("GET", kPath);
  auto request = std::async(std::launch::async, [&] { return f.client->connection(); });
  // Without this wait the disconnect could run before the request had started, and the test would
  // cover a different case.
  ASSERT_TRUE(gate->wait_held(1));
  auto disconnected = f.client->disconnect();
  gate->release();
  auto result = request.get();
  EXPECT_EQ(f.error_of(result), "Connection changed; retry the operation");
  // The kind is NotSent although the service did receive the request, so it does not tell whether
  // anything reached the network.
  EXPECT_EQ(result.error.kind, RequestKind::NotSent);
  EXPECT_EQ(disconnected.kind, "disconnected");
  // The late reply must neither bring the connection back into the status nor save it again.
  EXPECT_EQ(f.client->snapshot(), disconnected);
  EXPECT_TRUE(f.store->entries().empty());
}

TEST(OrvaneConnection, AcceptsChangedNamesAndScopesButNotAnotherIdentity) {
  auto renamed = FakeOrvane::default_connection();
  renamed.user.display_name = "Ann Lee";
  renamed.organization.name = "Acme Inc";
  renamed.scopes = {"brand:read", "website:read", "article:read"};
  auto change = [](auto edit) {
    auto live = FakeOrvane::default_connection();
    edit(live);
    return live;
  };
  // The case with the organization id ".." also differs from the saved identity, yet it gives the
  // identifier text. The record is therefore validated before it is compared with the saved one.
  struct Case {
    std::string name;
    QuilloConnection live;
    std::string error;
  } cases[] = {
      {"renamed, rescoped", renamed, ""},
      {"another organization", change([](auto& c) { c.organization.id = "org-2"; }), "Orvane connection identity changed"},
      {"another user", change([](auto& c) { c.user.id = "user-2"; }), "Orvane connection identity changed"},
      {"another connection id", change([](auto& c) { c.connection_id = "conn-2"; }),
       "Orvane connection identity changed"},
      {"a name over 1,024 bytes", change([](auto& c) { c.user.display_name = std::string(1025, 'n'); }),
       "Invalid Orvane connection"},
      {"an identifier \"..\"", change([](auto& c) { c.organization.id = ".."; }), "Invalid Orvane identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Changes what the service reports for conn-1 while the saved record stays as seeded, so the
    // two disagree from here on.
    f.orvane->set_live_connection("conn-1", c.live);
    auto result = f.client->connection();
    EXPECT_EQ(f.error_of(result), c.error);
    if (result) {
      EXPECT_EQ(*result, c.live);
    } else {
      // Unaccepted marks a reply that arrived and parsed but was refused by the checks.
      EXPECT_EQ(result.error.kind, RequestKind::Unaccepted);
    }
    // The request itself succeeded: the status shows the saved connection, no error.
    auto status = f.client->snapshot();
    EXPECT_EQ(status.kind, "connected");
    // This holds for the accepted rename as well: the caller gets "Ann Lee" in the result, while
    // the status keeps the saved name.
    EXPECT_EQ(status.connection, f.saved->connection);
    EXPECT_FALSE(status.error);
  }

  // Keys the record does not declare are ignored at every level.
  Fixture f;
  json reply = json(write_connection(FakeOrvane::default_connection()));
  reply["plan"] = "team";
  reply["user"]["email"] = "ann@example.com";
  reply["organization"]["tier"] = json::object({{"level", 3}});
  f.orvane->script("GET", kPath, FakeResponse::json(200, quillo_core::util::dump(reply)));
  auto result = f.client->connection();
  ASSERT_TRUE(result) << result.error.text();
  EXPECT_EQ(*result, FakeOrvane::default_connection());
}

// status() goes further than connection(): it also records a reply that was refused by the checks.
// Each block uses a fixture of its own, because what a poll does depends on what the earlier polls
// found.
TEST(OrvaneStatus, RefreshesByAConnectionRequestAndRecordsWhatItDidNot) {
  {  // Nothing saved: disconnected without an error, the store read once.
    Fixture f(false);
    for (int poll = 0; poll < 3; ++poll) {
      auto status = f.client->status();
      EXPECT_EQ(status.kind, "disconnected");
      EXPECT_FALSE(status.error);
    }
    // One read for three polls shows that a store found empty is remembered and not asked again.
    EXPECT_EQ(f.store->calls(Op::Get), 1u);
    EXPECT_TRUE(f.orvane->log().empty());
  }
  {  // A live connection that fails its check: failed, beside the saved connection.
    Fixture f;
    auto live = FakeOrvane::default_connection();
    // Without brand:read the scope list is invalid. connection() alone would leave the status at
    // "connected", but here it becomes failed with the saved connection still shown, unlike a
    // failed request, which hides it.
    live.scopes = {"website:read"};
    f.orvane->set_live_connection("conn-1", live);
    auto status = f.client->status();
    EXPECT_EQ(status.kind, "failed");
    EXPECT_EQ(status.error, "Invalid Orvane connection");
    EXPECT_EQ(status.connection, f.saved->connection);
  }
  {  // A refusal of the request alone leaves the connection shown as connected.
    Fixture f;
    f.orvane->script("GET", kPath, FakeResponse::json(403, "{}"));
    auto status = f.client->status();
    EXPECT_EQ(status.kind, "connected");
    EXPECT_EQ(status.error, "Orvane denied access to this resource");
    // The single scripted 403 is used up, so the second poll gets the fake's own answer and the
    // error goes away.
    EXPECT_EQ(f.client->status().error, std::nullopt);
  }
  {  // An unreadable store fails, and is read again on the next poll.
    Fixture f;
    f.store->fail(Op::Get, "", "Orvane Keychain unavailable");
    EXPECT_EQ(f.client->status().kind, "failed");
    EXPECT_EQ(f.client->snapshot().error, "Orvane Keychain unavailable");
    // A failed read is not remembered the way an empty store is, so the client recovers without
    // being created again.
    f.store->stop_failing();
    EXPECT_EQ(f.client->status().kind, "connected");
    EXPECT_FALSE(f.client->snapshot().error);
  }
  {  // Expired stays expired; later polls send nothing.
    Fixture f;
    f.orvane->script("GET", kPath, FakeResponse::json(401, "{}"));
    // The second 401 answers the retry after the token refresh; with just one the connection would
    // recover.
    f.orvane->script("GET", kPath, FakeResponse::json(401, "{}"));
    auto status = f.client->status();
    EXPECT_EQ(status.kind, "expired");
    EXPECT_EQ(status.error, "Orvane authorization expired or was revoked");
    EXPECT_EQ(f.client->status(), status);
    // The count is still 2 after the second poll, so an expired connection sends no further
    // requests.
    EXPECT_EQ(f.orvane->log(kPath).size(), 2u);
  }
  {  // While a sign-in is pending the status is answered as it stands.
    Fixture f;
    // The lock taken in this statement ends with it, which lets the next line lock the state
    // again.
    f.client->state().lock()->status.kind = "authorizing";
    f.client->state().lock()->status.stage = "browser";
    auto status = f.client->status();
    EXPECT_EQ(status.kind, "authorizing");
    EXPECT_EQ(status.stage, "browser");
    EXPECT_TRUE(f.orvane->log().empty());
    // Neither the service nor the store is touched, so polling cannot disturb a sign-in that is
    // under way.
    EXPECT_EQ(f.store->calls(Op::Get), 0u);
  }
}

}  // namespace

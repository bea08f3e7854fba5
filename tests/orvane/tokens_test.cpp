// The client's tokens against the fake service: the token request and its checks,
// credentials with their refresh, saving, and disconnecting.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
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

// Expiries in these tests are written as offsets from this value, so how close a token is to
// expiring doesn't depend on when the tests run.
constexpr std::uint64_t kNow = 1'800'000'000;  // the injected clock, in seconds
constexpr const char* kTokenPath = "/api/oauth/token";
constexpr const char* kConnectionPath = "/api/quillo/v1/connection";

// Gives a test its own fake service, credential store and client, so nothing saved or scripted in
// one fixture reaches another. The test keeps its own pointer to the store that the client uses,
// which lets it seed entries, make writes fail and read what was really saved.
struct Fixture {
  FakeOrvane orvane;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<OrvaneClient> client;

  Fixture() {
    ClientOptions options;
    // The clock counts in milliseconds and stands at the last one of the second:
    // 1,800,000,000,999. Cut down to seconds this is kNow, while rounding up would give kNow + 1.
    // A token that expires at kNow + 31 would then look 30 seconds away and be refreshed, which
    // the expiry test would catch.
    options.clock = [] { return kNow * 1000 + 999; };
    client = *OrvaneClient::create(orvane.origin(), store, std::make_shared<ManualFixtureBrowser>(), options);
  }

  // Turns a success into an empty text, so one comparison covers both outcomes and a failure
  // prints the error it got.
  std::string error_of(const quillo_core::util::Outcome<Granted>& result) { return result ? "" : result.error; }
  // Reads the connection back from the store and not from the client's memory, so a test can check
  // that the two agree.
  std::optional<Credentials> stored() { return quillo_test::stored_connection(*store, orvane.origin()); }
};

// A well-formed refresh request for tests that care about the answer and not about what is sent.
const std::vector<std::pair<std::string, std::string>> kRefreshForm = {
    {"client_id", "orvane-quillo"}, {"grant_type", "refresh_token"}, {"refresh_token", "r"}};

// Builds a valid reply with one key replaced or added, so a refused case has one possible cause.
// With ("expires_in", 0) just the lifetime is wrong; with ("x", 1) the reply stays valid, because
// undeclared keys are ignored.
json reply_with(const std::string& key, json value) {
  json reply = {{"access_token", "a"},
                {"refresh_token", "r2"},
                {"token_type", "bearer"},
                {"expires_in", 3600},
                {"scope", "website:read brand:read"}};
  reply[key] = std::move(value);
  return reply;
}

TEST(OrvaneToken, ChecksTheReplyAndMapsEveryOutcomeToItsText) {
  // An empty text stands for success in the table below.
  const std::string ok;
  const std::string invalid = "Invalid Orvane token response";
  // A 200 body of exactly `size` bytes that is a valid reply (undeclared keys are ignored).
  auto sized = [](std::size_t size) {
    // Starts from a reply with an empty "pad" value and measures it, so the filler makes up
    // exactly the difference. The requested size must not be below that starting length, because
    // the subtraction is unsigned and would wrap round.
    std::string text = quillo_core::util::dump(reply_with("pad", ""));
    // The searched text is 7 characters long and ends with the quote that opens the value, so
    // adding 7 lands between the two quotes. This needs JSON written without a space after the
    // colon.
    text.insert(text.find(R"("pad":")") + 7, std::string(size - text.size(), 'p'));
    return text;
  };
  // The expected texts tell apart where a 200 reply fails. A body over 65,536 bytes or not in
  // UTF-8 is "Invalid or oversized", a missing or repeated key or a negative lifetime is "Invalid
  // Orvane response", and a well-shaped reply with a bad value is "Invalid Orvane token response".
  // The repeated key is made by putting a first "scope" in front of a full reply whose opening
  // brace was cut off. With status 400, a body that is too long is refused even though it names
  // invalid_grant.
  struct Case {
    std::string name;
    FakeResponse reply;
    std::string error;
  } cases[] = {
      {"lower-case type", FakeResponse::json(200, reply_with("token_type", "bearer").dump()), ok},
      {"capital type", FakeResponse::json(200, reply_with("token_type", "BEARER").dump()), ok},
      {"capital B", FakeResponse::json(200, reply_with("token_type", "Bearer").dump()), ok},
      {"type with a space", FakeResponse::json(200, reply_with("token_type", "bearer ").dump()), invalid},
      {"another type", FakeResponse::json(200, reply_with("token_type", "mac").dump()), invalid},
      {"lifetime 0", FakeResponse::json(200, reply_with("expires_in", 0).dump()), invalid},
      {"lifetime 1", FakeResponse::json(200, reply_with("expires_in", 1).dump()), ok},
      {"lifetime 365 days", FakeResponse::json(200, reply_with("expires_in", 31'536'000).dump()), ok},
      {"lifetime past 365 days", FakeResponse::json(200, reply_with("expires_in", 31'536'001).dump()), invalid},
      {"negative lifetime", FakeResponse::json(200, reply_with("expires_in", -1).dump()), "Invalid Orvane response"},
      {"token of 16,384 bytes", FakeResponse::json(200, reply_with("access_token", std::string(16384, 'a')).dump()),
       ok},
      {"token of 16,385 bytes", FakeResponse::json(200, reply_with("access_token", std::string(16385, 'a')).dump()),
       invalid},
      {"empty refresh token", FakeResponse::json(200, reply_with("refresh_token", "").dump()), invalid},
      {"line feed in a token", FakeResponse::json(200, reply_with("access_token", "a\nb").dump()), invalid},
      {"U+0085 in a token", FakeResponse::json(200, reply_with("refresh_token", "r\xC2\x85").dump()), invalid},
      {"extra white space in the scope",
       FakeResponse::json(200, reply_with("scope", "  website:read \t brand:read  ").dump()), ok},
      {"a repeated scope",
       FakeResponse::json(200, reply_with("scope", "website:read brand:read website:read").dump()), invalid},
      {"a lone scope", FakeResponse::json(200, reply_with("scope", "website:read").dump()), invalid},
      {"a capitalised scope", FakeResponse::json(200, reply_with("scope", "Website:read brand:read").dump()),
       invalid},
      {"a missing key", FakeResponse::json(200, R"({"access_token":"a"})"), "Invalid Orvane response"},
      {"a repeated key", FakeResponse::json(200, R"({"scope":"x",)" + reply_with("x", 1).dump().substr(1)),
       "Invalid Orvane response"},
      {"not JSON", FakeResponse::json(200, "{"), "Invalid Orvane response"},
      {"a reply of 65,536 bytes", FakeResponse::json(200, sized(65536)), ok},
      {"a reply of 65,537 bytes", FakeResponse::json(200, sized(65537)), "Invalid or oversized Orvane response"},
      {"a reply that is not UTF-8", FakeResponse::json(200, reply_with("scope", "website:read brand:read").dump() + "\xff"),
       "Invalid or oversized Orvane response"},
      {"400 invalid_grant", FakeResponse::json(400, R"({"error":"invalid_grant"})"),
       "Orvane authorization expired or was revoked"},
      {"400 another code", FakeResponse::json(400, R"({"error":"invalid_request"})"), "Orvane token request failed"},
      {"400 without a code", FakeResponse::json(400, R"({"message":"no"})"), "Orvane token request failed"},
      {"400 not an object", FakeResponse::json(400, R"(["invalid_grant"])"), "Orvane token request failed"},
      {"400 over 65,536 bytes", FakeResponse::json(400, R"({"error":"invalid_grant","x":")" + std::string(65536, 'x') + "\"}"),
       invalid},
      {"400 not JSON", FakeResponse::text(400, "bad request"), invalid},
      {"401", FakeResponse::json(401, "{}"), "Orvane authorization expired or was revoked"},
      {"403", FakeResponse::json(403, "{}"), "Orvane denied access to this resource"},
      {"404", FakeResponse::json(404, "{}"), "Orvane resource is unavailable"},
      {"409", FakeResponse::json(409, "{}"),
       "Orvane cannot provide this resource within the desktop limits. Open it in Orvane."},
      {"302", FakeResponse::redirect(302, "/elsewhere"), "Orvane redirect refused"},
      {"201", FakeResponse::json(201, reply_with("x", 1).dump()), "Orvane request failed"},
      {"503", FakeResponse::json(503, "{}"), "Orvane request failed"},
  };
  // The cases share one client and one fake, so each scripted reply has to be used up by its own
  // call. A call that sent no request would leave its reply to the next case and shift the results
  // after it.
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.orvane.script("POST", kTokenPath, c.reply);
    auto result = f.client->token(kRefreshForm);
    EXPECT_EQ(result ? "" : result.error, c.error);
  }
}

TEST(OrvaneToken, SendsTheFormAsSortedJsonWithItsTwoHeadersOnly) {
  Fixture f;
  // Both requests are refused on purpose: the test looks at what was sent, and a scripted answer
  // keeps the made-up code and verifier from mattering.
  f.orvane.script("POST", kTokenPath, FakeResponse::json(400, R"({"error":"invalid_grant"})"));
  f.orvane.script("POST", kTokenPath, FakeResponse::json(400, R"({"error":"invalid_grant"})"));
  // The fields are given out of order, and the code contains a slash and a quote. The body must
  // come out sorted by key, with the quote escaped and the slash left as it is.
  EXPECT_FALSE(f.client->token({{"redirect_uri", "http://127.0.0.1:5555/callback"},
                   {"grant_type", "authorization_code"},
                   {"code_verifier", "v"},
                   {"code", "c/\"1"},
                   {"client_id", "orvane-quillo"}}));
  EXPECT_FALSE(f.client->token({{"refresh_token", "r"}, {"grant_type", "refresh_token"}, {"client_id", "orvane-quillo"}}));
  auto sent = f.orvane.log(kTokenPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body,
            R"({"client_id":"orvane-quillo","code":"c/\"1","code_verifier":"v","grant_type":"authorization_code",)"
            R"("redirect_uri":"http://127.0.0.1:5555/callback"})");
  EXPECT_EQ(sent[1].body, R"({"client_id":"orvane-quillo","grant_type":"refresh_token","refresh_token":"r"})");
  // Neither request may carry an authorization header, since the form itself holds the code or the
  // refresh token. Without an "expect" header the body isn't made to wait for an interim 100
  // answer.
  for (const auto& request : sent) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_FALSE(request.header("authorization"));
    EXPECT_FALSE(request.header("expect"));
  }

  // A form that cannot be written as JSON is not sent.
  auto bad = f.client->token({{"refresh_token", "\xff"}});
  // The byte 0xFF can't occur in UTF-8, so the value has no JSON form and the call must fail with
  // a text of its own.
  EXPECT_EQ(bad.error, "Could not prepare Orvane token request");
  // The count is still the 2 from above, which shows that the bad form never reached the service.
  EXPECT_EQ(f.orvane.log(kTokenPath).size(), 2u);

  // No response at all.
  ClientOptions options;
  // Points at a port of this machine where nothing is expected to listen, so the connection itself
  // fails and there is no status to map.
  auto nowhere = *OrvaneClient::create("http://127.0.0.1:9", f.store, std::make_shared<ManualFixtureBrowser>(), options);
  EXPECT_EQ(nowhere->token(kRefreshForm).error, "Orvane is unreachable; local drafts remain available");
}

TEST(OrvaneCredentials, NothingSavedAndAnOutdatedAttemptAreRefused) {
  {
    Fixture f;
    EXPECT_EQ(f.error_of(f.client->credentials()), "Connect Orvane to continue");
  }
  Fixture f;
  f.orvane.seed_connection(*f.store, kNow + 3600);
  // The second argument is the attempt the caller believes is current. A new client is at attempt
  // 0, so 7 is refused although a usable connection is saved.
  EXPECT_EQ(f.error_of(f.client->credentials(std::nullopt, 7)), "Connection changed; retry the operation");
  auto granted = f.client->credentials(std::nullopt, 0);
  ASSERT_TRUE(granted) << granted.error;
  // The grant names the attempt it belongs to.
  EXPECT_EQ(granted->attempt, 0u);
}

TEST(OrvaneCredentials, RefreshesWithinThirtySecondsOfExpiry) {
  // Both sides of the limit: with 30 seconds left the token is refreshed, with 31 it is handed out
  // as saved.
  for (std::uint64_t ahead : {30u, 31u}) {
    SCOPED_TRACE(ahead);
    Fixture f;
    Credentials saved = f.orvane.seed_connection(*f.store, kNow + ahead);
    auto granted = f.client->credentials();
    ASSERT_TRUE(granted) << granted.error;
    if (ahead == 31) {
      // The saved credentials come back unchanged and the token endpoint isn't contacted.
      EXPECT_EQ(granted->credentials, saved);
      EXPECT_TRUE(f.orvane.log(kTokenPath).empty());
      continue;
    }
    EXPECT_EQ(f.orvane.log(kTokenPath).size(), 1u);
    // The service replaces both tokens on a refresh, so keeping the old refresh token would break
    // the next one.
    EXPECT_NE(granted->credentials.access, saved.access);
    EXPECT_NE(granted->credentials.refresh, saved.refresh);
    // The new expiry is counted from the injected clock: 1,800,000,000 + 3,600 = 1,800,003,600.
    EXPECT_EQ(granted->credentials.expires_at, kNow + 3600);
    EXPECT_TRUE(f.orvane.live(granted->credentials.access));
    // The store, the client's memory and the returned grant must hold the same pair, or a later
    // call would work from a retired token.
    EXPECT_EQ(f.stored(), granted->credentials);
    EXPECT_EQ(f.client->state().lock()->credentials, granted->credentials);
  }
}

TEST(OrvaneCredentials, ConcurrentCallersShareOneRefreshAndAStaleRejectionMakesNone) {
  Fixture f;
  // A token that expires at kNow has no time left, so either caller would start a refresh if it
  // were alone.
  Credentials saved = f.orvane.seed_connection(*f.store, kNow);
  // The gate has to be in place before the callers start, or the refresh could finish before they
  // overlap.
  auto gate = f.orvane.gate("POST", kTokenPath);
  auto first = std::async(std::launch::async, [&] { return f.client->credentials(); });
  auto second = std::async(std::launch::async, [&] { return f.client->credentials(); });
  // One held request is enough to go on. The second caller may join the running refresh or arrive
  // after it, when it finds a token good for 3,600 seconds; both ways lead to a single request.
  ASSERT_TRUE(gate->wait_held(1));
  gate->release();
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->credentials, b->credentials);
  EXPECT_EQ(f.orvane.log(kTokenPath).size(), 1u);

  // The token another caller saw rejected is no longer the saved one.
  auto again = f.client->credentials(saved.access);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->credentials, a->credentials);
  EXPECT_EQ(f.orvane.log(kTokenPath).size(), 1u);

  // The saved one rejected: refreshed.
  auto renewed = f.client->credentials(a->credentials.access);
  // Here the rejected token is the current one, so it is refreshed although its expiry is still
  // 3,600 seconds away.
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->credentials.access, a->credentials.access);
  EXPECT_EQ(f.orvane.log(kTokenPath).size(), 2u);
}

TEST(OrvaneCredentials, ARefreshMayNarrowTheScopesButNeverWidenThem) {
  QuilloConnection three = FakeOrvane::default_connection();
  three.scopes = {"website:read", "brand:read", "article:read"};
  {
    Fixture f;
    f.orvane.seed_connection(*f.store, kNow, three);
    f.orvane.set_refresh_scope("brand:read website:read");
    auto granted = f.client->credentials();
    ASSERT_TRUE(granted) << granted.error;
    // The scopes are kept in the order of the reply, not in that of the saved connection.
    EXPECT_EQ(granted->credentials.connection.scopes, (std::vector<std::string>{"brand:read", "website:read"}));
    EXPECT_EQ(f.stored()->connection.scopes, granted->credentials.connection.scopes);
  }
  Fixture f;
  f.orvane.seed_connection(*f.store, kNow, three);
  // The reply again has three scopes, but article:draft takes the place of article:read. The check
  // must therefore compare the scopes themselves and not their number.
  f.orvane.set_refresh_scope("website:read brand:read article:draft");
  const auto before = f.store->entries();
  EXPECT_EQ(f.error_of(f.client->credentials()), "Orvane scope upgrade requires explicit delivery consent");
  // The wider grant must not be saved, and the existing entries must not be removed either.
  EXPECT_EQ(f.store->entries(), before);
  // The refusal reaches the caller through the result; the status turns neither "expired" nor
  // "failed".
  EXPECT_EQ(f.client->snapshot().kind, "disconnected");
}

TEST(OrvaneCredentials, ARefusedRefreshClearsTheConnectionAndAFailedSaveToo) {
  const std::string expired = "Orvane authorization expired or was revoked";
  // A 401 or invalid_grant means the refresh token is no longer accepted, so the saved connection
  // is dropped. Any other refusal in the table may pass, so the connection stays for a later try.
  struct Case {
    std::string name;
    FakeResponse reply;
    std::string error;
    std::string kind;
    bool cleared;
  } cases[] = {
      {"401", FakeResponse::json(401, "{}"), expired, "expired", true},
      {"400 invalid_grant", FakeResponse::json(400, R"({"error":"invalid_grant"})"), expired, "expired", true},
      {"another 400", FakeResponse::json(400, R"({"error":"invalid_scope"})"), "Orvane token request failed",
       "disconnected", false},
      {"503", FakeResponse::json(503, "{}"), "Orvane request failed", "disconnected", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.orvane.seed_connection(*f.store, kNow);
    f.orvane.script("POST", kTokenPath, c.reply);
    EXPECT_EQ(f.error_of(f.client->credentials()), c.error);
    auto status = f.client->snapshot();
    EXPECT_EQ(status.kind, c.kind);
    // The status carries an error just when the connection was cleared; otherwise the error is
    // seen by the caller alone.
    EXPECT_EQ(status.error, c.cleared ? std::optional<std::string>(c.error) : std::nullopt);
    EXPECT_EQ(f.store->entries().empty(), c.cleared);
    // Memory and store must be cleared together, or kept together.
    EXPECT_EQ(f.client->state().lock()->credentials.has_value(), !c.cleared);
  }

  Fixture f;
  f.orvane.seed_connection(*f.store, kNow);
  // The refresh itself succeeds here and saving the new pair fails. The service has already
  // retired the old refresh token, so the old entries are removed as well and the status becomes
  // "failed".
  f.store->fail(Op::Put, "", "Could not save Orvane connection");
  EXPECT_EQ(f.error_of(f.client->credentials()), "Could not save Orvane connection");
  auto status = f.client->snapshot();
  EXPECT_EQ(status.kind, "failed");
  EXPECT_EQ(status.error, "Could not save Orvane connection");
  EXPECT_TRUE(f.store->entries().empty());
}

// Holds the token request until `change` has run on the client, then lets it finish.
template <class Change>
quillo_core::util::Outcome<Granted> refresh_around(Fixture& f, Change change) {
  auto gate = f.orvane.gate("POST", kTokenPath);
  auto pending = std::async(std::launch::async, [&] { return f.client->credentials(); });
  // This is EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
  // Going on also makes sure that the gate is released and the pending call can end.
  EXPECT_TRUE(gate->wait_held(1));
  // The changes passed in lock the client's state, so the refresh must not hold that lock while
  // its request is under way. Otherwise the change would wait for the refresh and the refresh for
  // the gate.
  change();
  gate->release();
  return pending.get();
}

TEST(OrvaneCredentials, AChangedAttemptDropsTheRefreshUnlessTheSameConnectionStays) {
  {
    // A disconnect meanwhile: nothing is written back.
    Fixture f;
    f.orvane.seed_connection(*f.store, kNow);
    auto result = refresh_around(f, [&] {
      // The local part of a disconnect (the revocation would wait for the refresh).
      auto state = f.client->state().lock();
      // The caller locks the state and passes it to clear, so the attempt and the credentials
      // change as one step for other threads.
      ASSERT_TRUE(f.client->clear(*state));
    });
    EXPECT_EQ(f.error_of(result), "Connection changed; retry the operation");
    EXPECT_TRUE(f.store->entries().empty());
    EXPECT_FALSE(f.client->state().lock()->credentials);
  }
  // A sign-in starting (or cancelled) meanwhile keeps the saved connection: the
  // rotated pair is saved, since the service already retired the saved refresh token.
  Fixture f;
  Credentials saved = f.orvane.seed_connection(*f.store, kNow);
  // Only the attempt number moves and the credentials stay. The caller still gets a refusal,
  // because its grant would belong to an attempt that is over.
  auto result = refresh_around(f, [&] { ++f.client->state().lock()->attempt; });
  EXPECT_EQ(f.error_of(result), "Connection changed; retry the operation");
  auto stored = f.stored();
  ASSERT_TRUE(stored);
  // A different refresh token in the store proves that the new pair was saved in spite of the
  // refusal.
  EXPECT_NE(stored->refresh, saved.refresh);
  EXPECT_EQ(f.client->state().lock()->credentials, stored);
  // The next call works from the rotated pair without a refresh.
  auto next = f.client->credentials();
  ASSERT_TRUE(next) << next.error;
  EXPECT_EQ(next->credentials, *stored);
  // The one request is the held refresh; the second call added none.
  EXPECT_EQ(f.orvane.log(kTokenPath).size(), 1u);
}

TEST(OrvanePersist, AFailedIndexWriteTakesBackTheEntry) {
  Fixture f;
  Credentials c{f.orvane.origin(), FakeOrvane::default_connection(), "a", "r", kNow};
  // Only the write of the index is made to fail, so the connection's own entry has been written by
  // then and has to be removed again. An entry missing from the index must not stay behind.
  f.store->fail(Op::Put, OrvaneClient::index(f.orvane.origin()), "Orvane Keychain unavailable");
  // The lock is held over both persist calls, so persist works with the state already locked by
  // its caller.
  auto state = f.client->state().lock();
  EXPECT_EQ(f.client->persist(c).error, "Orvane Keychain unavailable");
  EXPECT_TRUE(f.store->entries().empty());
  f.store->stop_failing();
  ASSERT_TRUE(f.client->persist(c));
  // A complete save is two entries: the connection and the index.
  EXPECT_EQ(f.store->entries().size(), 2u);
}

TEST(OrvaneDisconnect, ForgetsLocallyThenRevokes) {
  const std::string unconfirmed = "Disconnected locally; remote revocation could not be confirmed";
  // Only a 204 confirms the revocation; even a 200 leaves it unconfirmed. At most one refresh is
  // made per disconnect: a fresh token that gets a 401 is refreshed and tried once more, while a
  // token already refreshed near its expiry isn't refreshed again.
  struct Case {
    std::string name;
    std::uint64_t expires_at;
    std::vector<FakeResponse> deletes;  // scripted before the fake's own answer
    std::optional<std::string> error;
    std::size_t token_requests;
    std::size_t delete_requests;
  } cases[] = {
      {"204", kNow + 3600, {}, std::nullopt, 0, 1},
      {"200", kNow + 3600, {FakeResponse::json(200, "{}")}, unconfirmed, 0, 1},
      {"500", kNow + 3600, {FakeResponse::json(500, "{}")}, unconfirmed, 0, 1},
      {"401 with a fresh token: refresh and retry", kNow + 3600, {FakeResponse::json(401, "{}")}, std::nullopt, 1, 2},
      {"401 twice", kNow + 3600, {FakeResponse::json(401, "{}"), FakeResponse::json(401, "{}")}, unconfirmed, 1, 2},
      {"near expiry: refreshed first", kNow + 30, {}, std::nullopt, 1, 1},
      {"near expiry: then a 401 is final", kNow + 30, {FakeResponse::json(401, "{}")}, unconfirmed, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Credentials saved = f.orvane.seed_connection(*f.store, c.expires_at);
    // The scripted answers are used first, in order. In the single 401 case the first DELETE gets
    // the 401 and the retry gets the fake's own answer.
    for (const auto& reply : c.deletes) f.orvane.script("DELETE", kConnectionPath, reply);
    auto status = f.client->disconnect();
    EXPECT_EQ(status.kind, "disconnected");
    EXPECT_EQ(status.error, c.error);
    EXPECT_FALSE(status.connection);
    // The local entries are gone whether or not the service confirmed.
    EXPECT_TRUE(f.store->entries().empty());
    EXPECT_EQ(f.orvane.log(kTokenPath).size(), c.token_requests);
    auto deletes = f.orvane.log(kConnectionPath);
    ASSERT_EQ(deletes.size(), c.delete_requests);
    // With more than 30 seconds left the first DELETE uses the saved token. Nearer to expiry it
    // uses a refreshed one, which this test doesn't know in advance.
    if (c.expires_at > kNow + 30) {
      EXPECT_EQ(deletes[0].header("authorization"), "Bearer " + saved.access);
    }
    EXPECT_EQ(deletes[0].body, "");
    if (!c.error) {
      EXPECT_FALSE(f.orvane.live(saved.access));
    }
  }

  // Nothing saved: no request at all.
  Fixture f;
  auto status = f.client->disconnect();
  EXPECT_EQ(status.kind, "disconnected");
  EXPECT_FALSE(status.error);
  // The log is read without a path, so this covers requests to every endpoint.
  EXPECT_TRUE(f.orvane.log().empty());
}

TEST(OrvaneDisconnect, IsVisibleAtOnceAndReportsAStoreFailure) {
  Fixture f;
  f.orvane.seed_connection(*f.store, kNow + 3600);
  auto gate = f.orvane.gate("DELETE", kConnectionPath);
  auto pending = std::async(std::launch::async, [&] { return f.client->disconnect(); });
  ASSERT_TRUE(gate->wait_held(1));
  // The DELETE is still held at the gate, so the status must have changed before the service
  // answers, and reading it must not wait for the disconnect.
  EXPECT_EQ(f.client->snapshot().kind, "disconnected");
  gate->release();
  EXPECT_FALSE(pending.get().error);

  Fixture g;
  g.orvane.seed_connection(*g.store, kNow + 3600);
  // The revocation isn't scripted to fail, so the reported error has to come from the store.
  g.store->fail(Op::Remove, "", "Could not clear Orvane connection");
  EXPECT_EQ(g.client->disconnect().error, "Could not clear Orvane connection");
}

}  // namespace

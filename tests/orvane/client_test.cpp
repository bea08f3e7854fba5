// The Orvane client's state: the origin rule, the status JSON, loading and clearing
// the saved connection, cancelling a sign-in, and the wall clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/orvane/client.h"
#include "core/orvane/origin.h"
#include "core/util/record.h"
#include "core/util/clock.h"
#include "tests/support/memory_credential_store.h"

namespace {

using namespace quillo_core::orvane;
using quillo_core::util::dump;
using quillo_test::MemoryCredentialStore;
using Op = MemoryCredentialStore::Op;

// The index name checked below depends on this exact text, so changing it means changing the
// expected name as well.
constexpr const char* kOrigin = "https://orvane.example";

TEST(ValidateOrigin, AcceptsOnlyABareHttpsOrLoopbackHttpOrigin) {
  const std::string long_host = "https://" + std::string(504, 'h');  // 512 bytes
  struct Case {
    std::string origin;
    bool accepted;
  } cases[] = {
      {"https://orvane.example", true},
      {"https://orvane.example:8443", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8787", true},
      {long_host, true},
      {long_host + "h", false},  // 513 bytes
      {"https://orvane.example/", false},
      {"https://orvane.example/api", false},
      {"HTTPS://orvane.example", false},
      {"Https://orvane.example", false},
      {"http://localhost:8787", false},
      {"http://127.0.0.10", false},
      {"http://[::1]:80", false},
      {"http://orvane.example", false},
      {"https://user@orvane.example", false},
      {"https://user:pw@orvane.example", false},
      {"https://orvane.example:", false},
      {"https://h?x", false},
      {"https://h#x", false},
      {"https://a b", false},
      {"ftp://orvane.example", false},
      {"https://", false},
      {"orvane.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = validate_origin(c.origin);
    EXPECT_EQ(static_cast<bool>(result), c.accepted) << c.origin.substr(0, 40);
    if (result) {
      // The value comes back byte for byte, with no normalizing. The saved index name is derived
      // from the origin, so two spellings of one origin would lead to two different entries.
      EXPECT_EQ(*result, c.origin);
    } else {
      EXPECT_EQ(result.error, "Invalid Orvane origin");
    }
  }
}

// The result is unsigned, so a time before 1970 has to be held at zero. A plain conversion of -1
// would wrap round to a huge number.
TEST(WebsiteClock, CountsMillisecondsAndReadsZeroBeforeTheEpoch) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  EXPECT_EQ(quillo_core::util::millis_since_epoch(system_clock::time_point(milliseconds(1'700'000'000'123))),
            1'700'000'000'123u);
  EXPECT_EQ(quillo_core::util::millis_since_epoch(system_clock::time_point(milliseconds(-1))), 0u);
  EXPECT_EQ(quillo_core::util::millis_since_epoch(system_clock::time_point(std::chrono::hours(-24 * 400))), 0u);
}

// The scope list has both entries because a saved connection with "website:read" alone is refused
// as invalid.
QuilloConnection connection() {
  return {"conn-1", {"user-1", "Ann"}, {"org-1", "Acme"}, {"website:read", "brand:read"}};
}

// A complete saved connection that loads as it stands. Tests change one field of a copy, or pass
// another origin, to get an entry that is refused.
Credentials saved(std::string origin = kOrigin) {
  return {std::move(origin), connection(), "access-1", "refresh-1", 4'000'000'000};
}

// A status with only its kind and origin.
OrvaneConnectionStatus bare(std::string kind) {
  // The optional fields are left unset, so comparing a snapshot with this value also proves that
  // it has no stage, connection, address or error.
  OrvaneConnectionStatus status;
  status.kind = std::move(kind);
  status.origin = kOrigin;
  return status;
}

// The exact text kept in the store for a connection, which lets tests seed an entry without going
// through the client.
std::string text_of(const Credentials& c) { return quillo_core::util::record_text(write_credentials(c)); }

// The store is shared with the client, so a test can seed entries, make operations fail and look
// at what is left behind the client's back. The store is declared first because the client's
// initializer uses it.
struct Fixture {
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<OrvaneClient> client = *OrvaneClient::create(kOrigin, store, std::make_shared<ManualFixtureBrowser>());

  // Saves `c` as the active connection under its own account.
  void save(const Credentials& c) { save_as(c.account(), text_of(c)); }
  // A saved connection takes two entries: the index for the origin holds an account name, and that
  // account holds the credentials. Passing them separately lets a test store a value under an
  // account that does not belong to it.
  void save_as(const std::string& account, const std::string& value) {
    store->seed(OrvaneClient::index(kOrigin), account);
    store->seed(account, value);
  }
  // The temporary guard lives to the end of the full expression, so the state stays locked for the
  // whole load and is released afterwards. A test that already holds the guard calls
  // client->load(*state) directly.
  quillo_core::util::Outcome<void> load() { return client->load(*client->state().lock()); }
};

TEST(OrvaneStatus, WritesItsKeysInOrderAndLeavesAbsentOnesOut) {
  OrvaneConnectionStatus status;
  status.origin = kOrigin;
  // A new status has the kind "disconnected" without being told, and its absent fields are left
  // out rather than written as null.
  EXPECT_EQ(dump(write_status(status)), R"({"kind":"disconnected","origin":"https://orvane.example"})");

  // With every field set, the text fixes the order: kind, origin, stage, connection,
  // authorization_url, error.
  status = {"authorizing", kOrigin, "browser", connection(), "https://orvane.example/a", "Open it"};
  EXPECT_EQ(dump(write_status(status)),
            R"({"kind":"authorizing","origin":"https://orvane.example","stage":"browser","connection":)"
            R"({"connection_id":"conn-1","user":{"id":"user-1","display_name":"Ann"},)"
            R"("organization":{"id":"org-1","name":"Acme"},"scopes":["website:read","brand:read"]},)"
            R"("authorization_url":"https://orvane.example/a","error":"Open it"})");
}

TEST(OrvaneClient, StartsDisconnectedAndRefusesABadOrigin) {
  Fixture f;
  EXPECT_EQ(f.client->snapshot(), bare("disconnected"));
  // The name is pinned as a literal because saved connections are found by it. If its derivation
  // changed, entries stored earlier would no longer be reached.
  EXPECT_EQ(OrvaneClient::index(kOrigin), "active:c7d6d512646e08ecfa773a3729426d159e03944f7c298f2883f3e724c65ba3a5");
  // A trailing slash is enough to fail, and the error is the one validate_origin gives.
  auto bad = OrvaneClient::create("https://orvane.example/", f.store, std::make_shared<ManualFixtureBrowser>());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error, "Invalid Orvane origin");
}

TEST(OrvaneClientLoad, ReadsTheStoreOnceWhenNothingIsSaved) {
  Fixture f;
  ASSERT_TRUE(f.load());
  ASSERT_TRUE(f.load());
  // The first load reads the index, finds nothing and marks the state as loaded. The second sees
  // that mark and leaves the store alone, so the count stays at one.
  EXPECT_EQ(f.store->calls(Op::Get), 1u);
  auto state = f.client->state().lock();
  EXPECT_TRUE(state->loaded);
  EXPECT_FALSE(state->credentials);
}

// Loading fills in the credentials only. The status stays "disconnected" until something else sets
// it, as cancel() does further down.
TEST(OrvaneClientLoad, LoadsAValidSavedConnectionWithoutChangingTheStatus) {
  Fixture f;
  f.save(saved());
  ASSERT_TRUE(f.load());
  auto state = f.client->state().lock();
  EXPECT_EQ(state->credentials, saved());
  EXPECT_TRUE(state->loaded);
  EXPECT_EQ(state->status.kind, "disconnected");
}

TEST(OrvaneClientLoad, RefusesWhatIsNotThisOriginsValidConnectionAndDeletesNothing) {
  // Returns a valid connection with one change applied, so that the change is the only reason for
  // a refusal.
  auto with = [](auto change) {
    Credentials c = saved();
    change(c);
    return c;
  };
  auto padded = [](std::size_t size) {
    // Undeclared keys are ignored: pad the entry to an exact size.
    std::string text = text_of(saved());
    // Goes in right after the opening brace, which makes the text begin with {"pad":"", and the
    // rest of the entry follow.
    text.insert(1, R"("pad":"",)");
    // Offset 8 lies between the two quotation marks of the pad value. Filling it with the missing
    // number of letters gives exactly the requested size, since each letter is written as one
    // byte.
    text.insert(8, std::string(size - text.size(), 'p'));
    return text;
  };
  // This entry is stored under its own account, so the index leads to it and the origin inside it
  // is what gets refused.
  const Credentials other_origin = saved("https://other.example");
  const Credentials bad_id = with([](Credentials& c) { c.connection.connection_id = ".."; });
  struct Case {
    std::string name;
    std::string account;  // the account the index names
    std::string value;    // stored under it
    std::string error;    // "" = loads
  } cases[] = {
      {"an entry of 65,536 bytes", saved().account(), padded(65536), ""},
      {"an entry of 65,537 bytes", saved().account(), padded(65537), "Invalid saved Orvane connection"},
      {"not JSON", saved().account(), "{", "Invalid saved Orvane connection"},
      {"a repeated key", saved().account(), R"({"origin":"x",)" + text_of(saved()).substr(1),
       "Invalid saved Orvane connection"},
      {"a missing key", saved().account(), R"({"origin":"https://orvane.example"})", "Invalid saved Orvane connection"},
      {"another origin", other_origin.account(), text_of(other_origin), "Invalid saved Orvane connection"},
      {"another account", "connection:other", text_of(saved()), "Invalid saved Orvane connection"},
      {"an access token of 16,384 bytes", saved().account(),
       text_of(with([](Credentials& c) { c.access.assign(16384, 'a'); })), ""},
      {"an access token of 16,385 bytes", saved().account(),
       text_of(with([](Credentials& c) { c.access.assign(16385, 'a'); })), "Invalid saved Orvane connection"},
      {"an empty access token", saved().account(), text_of(with([](Credentials& c) { c.access.clear(); })),
       "Invalid saved Orvane connection"},
      {"a tab in the access token", saved().account(), text_of(with([](Credentials& c) { c.access = "a\tb"; })),
       "Invalid saved Orvane connection"},
      {"U+0085 in the refresh token", saved().account(),
       text_of(with([](Credentials& c) { c.refresh = "r\xC2\x85"; })), "Invalid saved Orvane connection"},
      {"a bad connection id", bad_id.account(), text_of(bad_id), "Invalid Orvane identifier"},
      {"a bad scope list", saved().account(),
       text_of(with([](Credentials& c) { c.connection.scopes = {"website:read"}; })), "Invalid Orvane connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.save_as(c.account, c.value);
    // Copied before the load so that the comparison at the end shows that neither entry was
    // removed or rewritten, even for a refused value.
    const auto before = f.store->entries();
    auto result = f.load();
    EXPECT_EQ(result ? "" : result.error, c.error);
    auto state = f.client->state().lock();
    // A refusal leaves the state unloaded, so it is not mistaken for having no saved connection.
    EXPECT_EQ(state->loaded, c.error.empty());
    EXPECT_EQ(state->credentials.has_value(), c.error.empty());
    EXPECT_EQ(f.store->entries(), before);
  }
}

// The failures come in the order a load meets them: reading the index, finding no entry under the
// name it gives, then reading that entry. None may set the loaded mark, or the last load would
// return without credentials.
TEST(OrvaneClientLoad, StoreFailuresAndADanglingIndexAreRetriedOnTheNextCall) {
  Fixture f;
  f.store->fail(Op::Get, "", "Orvane Keychain unavailable");
  EXPECT_EQ(f.load().error, "Orvane Keychain unavailable");
  f.store->stop_failing();

  // Only the index is seeded here, so it names an account that has no entry yet.
  f.store->seed(OrvaneClient::index(kOrigin), saved().account());
  EXPECT_EQ(f.load().error, "Saved Orvane connection is unavailable");
  EXPECT_FALSE(f.client->state().lock()->loaded);

  // The fault is tied to the account, so the index is still read and the second read is the one
  // that fails.
  f.store->fail(Op::Get, saved().account(), "Orvane Keychain unavailable");
  EXPECT_EQ(f.load().error, "Orvane Keychain unavailable");
  f.store->stop_failing();

  f.store->seed(saved().account(), text_of(saved()));
  ASSERT_TRUE(f.load());
  EXPECT_EQ(f.client->state().lock()->credentials, saved());
}

// A clear goes on after a failure. When both deletions fail, the index error is reported, and an
// entry deletion error is reported ahead of an index read error. Whatever did not fail is still
// deleted.
TEST(OrvaneClientClear, DeletesBothEntriesAndReportsTheFirstFailureInItsOrder) {
  const std::string index = OrvaneClient::index(kOrigin);
  const std::string account = saved().account();
  struct Case {
    std::string name;
    // This decides whether the entry can be found without the index. With credentials in memory, a
    // failed index read still lets the entry be deleted; without them the index goes but the entry
    // stays, as nothing names it.
    bool in_memory;                                // credentials loaded before the clear
    std::vector<std::pair<Op, std::string>> faults;  // (operation, account) failing with "E:<account>"
    std::string error;
    std::vector<std::string> left;                 // entries still stored afterwards
  } cases[] = {
      {"loaded", true, {}, "", {}},
      {"not loaded: the index names the entry", false, {}, "", {}},
      {"the index deletion fails", true, {{Op::Remove, index}}, "E:index", {index}},
      {"both deletions fail", true, {{Op::Remove, index}, {Op::Remove, account}}, "E:index", {index, account}},
      {"the entry deletion fails", true, {{Op::Remove, account}}, "E:entry", {account}},
      {"the index read fails, loaded", true, {{Op::Get, index}}, "E:index read", {}},
      {"the index read fails, not loaded", false, {{Op::Get, index}}, "E:index read", {account}},
      {"the entry deletion beats the index read", true, {{Op::Get, index}, {Op::Remove, account}}, "E:entry",
       {account}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.save(saved());
    if (c.in_memory) {
      ASSERT_TRUE(f.load());
    }
    for (const auto& [op, name] : c.faults) {
      // Each fault gets its own text, so the reported error tells which operation it came from.
      // The two faults on the index differ by operation.
      f.store->fail(op, name, name == index ? (op == Op::Get ? "E:index read" : "E:index") : "E:entry");
    }
    {
      auto state = f.client->state().lock();
      state->status = {"authorizing", kOrigin, "browser", connection(), "https://orvane.example/a", "e"};
      const auto attempt = state->attempt;
      auto result = f.client->clear(*state);
      EXPECT_EQ(result ? "" : result.error, c.error);
      EXPECT_EQ(state->attempt, attempt + 1);
      // The state counts as loaded even when a deletion failed. Otherwise the next load would read
      // the store again and could bring the cleared connection back.
      EXPECT_TRUE(state->loaded);
      EXPECT_FALSE(state->credentials);
      // The caller sets kind, connection and error; the sign-in's stage and address go.
      EXPECT_EQ(state->status,
                (OrvaneConnectionStatus{"authorizing", kOrigin, std::nullopt, connection(), std::nullopt, "e"}));
    }
    std::vector<std::string> left;
    for (const auto& [name, value] : f.store->entries()) left.push_back(name);
    // The store and the table may list the names in different orders, so both are sorted before
    // they are compared.
    std::sort(left.begin(), left.end());
    auto expected = c.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
  }
}

// Only the kind "authorizing" counts as pending. Cancelling then goes back to "connected" when
// credentials are loaded and to "disconnected" when they are not, and drops the stage, address and
// error.
TEST(OrvaneClientCancel, EndsAPendingSignInOnlyAndReturnsTheStatus) {
  for (bool with_saved : {false, true}) {
    SCOPED_TRACE(with_saved ? "a saved connection" : "nothing saved");
    Fixture f;
    if (with_saved) f.save(saved());
    {
      auto state = f.client->state().lock();
      // The load has to come first, since the credentials it puts in the state decide which status
      // the cancel returns to. The guard is released at the end of this block, before cancel() is
      // called.
      ASSERT_TRUE(f.client->load(*state));
      state->status = {"authorizing", kOrigin, "browser", std::nullopt, "https://orvane.example/a", "Open it"};
    }
    OrvaneConnectionStatus expected = bare(with_saved ? "connected" : "disconnected");
    if (with_saved) expected.connection = connection();
    EXPECT_EQ(f.client->cancel(), expected);
    EXPECT_EQ(f.client->snapshot(), expected);
    // The counter moves from 0 to 1, as it also does in a clear. When no sign-in is pending it
    // stays at 0.
    EXPECT_EQ(f.client->state().lock()->attempt, 1u);
  }

  // No sign-in pending: nothing changes.
  Fixture f;
  // A failed status keeps its error through a cancel, because the kind is not "authorizing".
  OrvaneConnectionStatus failed{"failed", kOrigin, std::nullopt, std::nullopt, std::nullopt, "Orvane request failed"};
  f.client->state().lock()->status = failed;
  EXPECT_EQ(f.client->cancel(), failed);
  EXPECT_EQ(f.client->state().lock()->attempt, 0u);
}

}  // namespace

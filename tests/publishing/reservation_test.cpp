// Idempotency keys: the request hash, reusing and making keys, the history limit,
// the one-pending-publication guard, and that every key is on disk when it is handed
// out while a refusal leaves the file as it was.
#include "core/publishing/reservation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/publishing/binding_file.h"
#include "core/util/uuid.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::publishing;
using quillo_core::util::json;
using quillo_test::TempDir;

const std::string kSubmit = "/api/quillo/v1/drafts/d-1/submit";
const std::string kStart = "/api/quillo/v1/drafts/d-1/publication-operations";

// Only the state, the commit flag and the media effects vary between cases. The id op-9 is the one
// the pending-publication test also writes into binding.operation_id, so the two fields name the
// same operation.
PublishOperation operation(std::string state, std::optional<bool> committed, std::string media_effects) {
  return {"op-9", "d-1", "rev-1", std::move(state), committed, std::move(media_effects), {}, std::nullopt,
          std::nullopt, "pending", std::nullopt, "2026-01-01T00:00:00Z"};
}

// Each test works on the in-memory binding through reserve(), which updates it in place, and
// on_disk() loads the same file afresh. Comparing the two shows whether a change was saved, not
// just made in memory.
struct Reserve : testing::Test {
  TempDir dir;
  // Canonical form resolves any symlink on the way to the temporary directory, so root and the
  // vault path stored in context are the same link-free string.
  fs::path root = fs::canonical(dir.path());
  PublishingContext context{root.string(), "notes/a.md", std::string(64, 'a'), "site-1", "target-1"};
  PublishingIdentity identity{
      "https://orvane.example", {"conn-1", {"user-1", "Ann"}, {"org-1", "Acme"}, {"website:read"}}, 3};
  // The initializer calls fresh(), which reads root, context and identity. Members are initialized
  // in declaration order, so this one has to stay below those three.
  PublicationBinding binding = fresh();
  // A copy from before any reservation. A test that runs several cases assigns it back to binding
  // so that no key or operation leaks from one case into the next.
  const PublicationBinding initial = binding;

  PublicationBinding fresh() {
    auto loaded = load_binding(root, context, identity);
    EXPECT_TRUE(loaded) << loaded.error.message;
    return *loaded;
  }
  fs::path file() const { return root / ".quillo/state/publishing" / filename(root, context, identity); }
  void save() { ASSERT_TRUE(save_binding(root, context, identity, binding)); }
  PublicationBinding on_disk() { return fresh(); }

  // The full qualification is needed because this member hides the free function of the same name;
  // an unqualified call would find the member instead. The method is fixed to POST, which is why
  // tests that compute a hash themselves pass "POST" too.
  Delivery<std::string> reserve(std::string_view path, const std::optional<json>& body, bool publication) {
    return quillo_core::publishing::reserve(root, context, identity, binding, "POST", path, body, publication);
  }
  // A refusal: the expected error, the binding in memory and on disk untouched.
  void expect_refused(std::string_view path, const json& body, bool publication, ErrorText expected) {
    // Saving first makes the file match memory, so changes a test made directly to binding don't
    // count as differences. The raw bytes are compared afterwards as well, which also catches a
    // rewrite that would load back to an equal binding.
    save();
    const PublicationBinding before = binding;
    const std::string bytes = quillo_test::read_file(file());
    auto key = reserve(path, body, publication);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error, failure(expected));
    EXPECT_EQ(binding, before);
    EXPECT_EQ(quillo_test::read_file(file()), bytes);
  }
};

// The text to be hashed and its digest are checked separately, so a failure shows whether the
// serialization or the digest changed. Saved reservations are found by this hash, so a change to
// either would stop a retry from finding its old key.
TEST(RequestHash, IsTheDigestOfTheCompactArray) {
  struct Case {
    std::string path;
    std::optional<json> body;
    std::string text;
    std::string hash;
  };
  // A request without a body still has three array elements, with null as the third. In the second
  // case the body is built with b before a and comes out with a first, and the slash at the end of
  // the string stays unescaped.
  const Case cases[] = {
      {"/api/quillo/v1/publication-operations/op-1/cancel", std::nullopt,
       R"(["POST","/api/quillo/v1/publication-operations/op-1/cancel",null])",
       "51f6ebf390ad4c0462bda9fcd124f701ae66b29889b12aa4202569940ecf4634"},
      // Keys in byte order, only quote, backslash and controls escaped, UTF-8 kept.
      {kSubmit, json{{"b", {1, 0.5, -2}}, {"a", "\xc3\xa9\"\\\n\x01/"}},
       "[\"POST\",\"/api/quillo/v1/drafts/d-1/submit\",{\"a\":\"\xc3\xa9\\\"\\\\\\n\\u0001/\",\"b\":[1,0.5,-2]}]",
       "39f05ca4c4d27a1a1f7ace20d352c06f9f4ebf5f6a5d9c159fe40e2bc9787ff3"},
  };
  for (const Case& c : cases) {
    auto text = request_hash_text("POST", c.path, c.body);
    ASSERT_TRUE(text) << c.path;
    EXPECT_EQ(*text, c.text);
    auto hash = request_hash("POST", c.path, c.body);
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, c.hash);
  }
  // The byte 0xff cannot occur in UTF-8, so this body has no valid JSON text. The call must report
  // that as an ordinary failure value, not let an exception out.
  auto broken = request_hash("POST", kSubmit, json{{"title", "\xff"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error, failure(kInvalidOrOversizedResponse));
}

TEST_F(Reserve, TheSameRequestGetsItsSavedKeyAndAnotherANewOne) {
  auto first = reserve(kSubmit, json::parse(R"({"revision_id":"r-1","preview_id":"p-1","reviewer_id":"u-1"})"), false);
  ASSERT_TRUE(first) << first.error.message;
  EXPECT_TRUE(quillo_core::util::is_lower_uuid(*first));
  // On disk before the key is used, without touching the publication fields.
  const PublicationBinding stored = on_disk();
  EXPECT_EQ(stored, binding);
  // The map is keyed by the request hash and the entry repeats that hash, so both have to agree.
  // For a request that is not a publication the body is not kept and operation_key stays empty.
  ASSERT_EQ(stored.reservations.size(), 1u);
  const Reservation& reservation = stored.reservations.begin()->second;
  EXPECT_EQ(reservation.idempotency_key, *first);
  EXPECT_EQ(reservation.request_hash, stored.reservations.begin()->first);
  EXPECT_EQ(reservation.method, "POST");
  EXPECT_EQ(reservation.path, kSubmit);
  EXPECT_FALSE(reservation.publication_request);
  EXPECT_FALSE(stored.operation_key);

  // A retry after a failure: the same members in another order.
  auto again = reserve(kSubmit, json::parse(R"({"reviewer_id":"u-1","preview_id":"p-1","revision_id":"r-1"})"), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(binding.reservations.size(), 1u);

  // Only the revision differs, and r-12 merely extends r-1. It still counts as another request, so
  // it gets its own key and a second entry.
  auto other = reserve(kSubmit, json::parse(R"({"reviewer_id":"u-1","preview_id":"p-1","revision_id":"r-12"})"), false);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  EXPECT_EQ(on_disk().reservations.size(), 2u);
}

TEST_F(Reserve, TheHistoryHoldsAtMost512) {
  // These entries are put straight into the map under names like old-0, which no computed hash
  // here equals, so none of them can match a later request. With 511 in place, the next
  // reservation is number 512 and must still fit.
  for (int i = 0; i < 511; ++i) {
    const std::string hash = "old-" + std::to_string(i);
    binding.reservations[hash] = {quillo_core::util::random_uuid(), hash, "POST", kSubmit, std::nullopt, std::nullopt};
  }
  save();
  auto last = reserve(kSubmit, json{{"n", 512}}, false);
  ASSERT_TRUE(last) << last.error.message;
  EXPECT_EQ(on_disk().reservations.size(), 512u);

  // The entry that would be number 513 is refused for an ordinary write and for a publication
  // alike. No publication is pending here, so the second refusal comes from the limit and not from
  // the pending guard.
  expect_refused(kSubmit, json{{"n", 513}}, false, kHistoryFull);
  expect_refused(kStart, json{{"n", 513}}, true, kHistoryFull);
  // A full history still serves requests it already holds, so a retry works at the limit because
  // it adds no entry.
  auto known = reserve(kSubmit, json{{"n", 512}}, false);
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, *last);
}

TEST_F(Reserve, ANewPublicationWaitsForThePendingOneToFinish) {
  const json pending_body{{"revision_id", "rev-1"}};
  const json new_body{{"revision_id", "rev-2"}};
  struct Case {
    std::string label;
    std::optional<PublishOperation> last;
    bool accepted;
  };
  const Case cases[] = {
      {"still writing", operation("writing_cms", std::nullopt, "unknown"), false},
      {"failed untouched", operation("failed", false, "none"), true},
      {"failed, commit unknown", operation("failed", std::nullopt, "none"), false},
      {"cancelled after uploads", operation("cancelled", false, "uploaded"), false},
      {"verified", operation("verified", true, "uploaded"), true},
      {"outcome open", std::nullopt, false},
  };
  // Each case starts from the clean binding and reserves rev-1, which makes it the pending
  // publication. The case then decides what is known about its outcome before rev-2 is tried. A
  // failure frees the way when it is known that nothing was committed and no media was touched; a
  // verified publication does too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    binding = initial;
    auto pending = reserve(kStart, pending_body, true);
    ASSERT_TRUE(pending);
    // A null outcome leaves both the id and the operation empty, as when a start was sent and no
    // answer was recorded. The saved operation_key alone must then block a different publication.
    binding.operation_id = c.last ? std::optional<std::string>("op-9") : std::nullopt;
    binding.last_operation = c.last;
    if (!c.accepted) {
      expect_refused(kStart, new_body, true, kCheckOutcomeFirst);
      continue;
    }
    save();
    auto key = reserve(kStart, new_body, true);
    ASSERT_TRUE(key);
    EXPECT_NE(*key, *pending);
    const PublicationBinding stored = on_disk();
    EXPECT_EQ(stored, binding);
    // The new key takes over while the id and last operation of the old publication are cleared;
    // otherwise the old outcome would be read as that of the new one. The body is stored with the
    // reservation, so the same request can be sent again later.
    EXPECT_EQ(stored.operation_key, *key);
    EXPECT_FALSE(stored.operation_id);
    EXPECT_FALSE(stored.last_operation);
    ASSERT_TRUE(stored.reservations.contains(*request_hash("POST", kStart, new_body)));
    EXPECT_EQ(stored.reservations.at(*request_hash("POST", kStart, new_body)).publication_request, new_body);
  }
}

TEST_F(Reserve, ThePendingPublicationResentKeepsItsKey) {
  const json body{{"revision_id", "rev-1"}};
  auto pending = reserve(kStart, body, true);
  ASSERT_TRUE(pending);
  // Outcome open (no operation recorded): the identical request passes and changes nothing.
  save();
  const std::string bytes = quillo_test::read_file(file());
  // The body is the same, so the hash matches the pending reservation and its key is returned even
  // though a different publication would be refused in this state.
  auto resent = reserve(kStart, body, true);
  ASSERT_TRUE(resent);
  EXPECT_EQ(*resent, *pending);
  EXPECT_EQ(quillo_test::read_file(file()), bytes);
  // Writes other than publications pass while one is pending.
  EXPECT_TRUE(reserve(kSubmit, json{{"revision_id", "rev-1"}}, false));
}

TEST_F(Reserve, AnEarlierPublicationBecomesPendingAgainUnderItsKey) {
  const json first_body{{"revision_id", "rev-1"}};
  auto first = reserve(kStart, first_body, true);
  ASSERT_TRUE(first);
  // Recording op-1 on the reservation itself is what lets it survive the second publication, which
  // clears the binding's own operation_id.
  binding.reservations.at(*request_hash("POST", kStart, first_body)).operation_id = "op-1";
  binding.last_operation = operation("verified", true, "uploaded");
  auto second = reserve(kStart, json{{"revision_id", "rev-2"}}, true);
  ASSERT_TRUE(second);
  // This outcome belongs to the second publication. Failed, not committed and with no media
  // effects, it lets the first request through again.
  binding.last_operation = operation("failed", false, "none");

  auto again = reserve(kStart, first_body, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  const PublicationBinding stored = on_disk();
  EXPECT_EQ(stored.operation_key, *first);
  // The id comes back from the reservation, so the earlier operation can be found again. Its last
  // known state is not restored, which leaves last_operation empty.
  EXPECT_EQ(stored.operation_id, "op-1");
  EXPECT_FALSE(stored.last_operation);
}

TEST_F(Reserve, TheHashIsRecomputedFromTheReloadedReservation) {
  // The body mixes accents, quotes, a tab, a backslash, a character beyond 16 bits and fractional
  // numbers. If saving and loading altered one of them, the recomputed hash would no longer match
  // the map key.
  const json body = json::parse(R"({"revision_id":"rev-1","note":"Caf\u00e9 \"\u2603\"\t\\ \ud83d\ude00","ratio":0.1,"scale":-2.75e-3})");
  auto key = reserve(kStart, body, true);
  ASSERT_TRUE(key);
  const PublicationBinding stored = on_disk();
  ASSERT_EQ(stored.reservations.size(), 1u);
  const auto& [hash, reservation] = *stored.reservations.begin();
  auto recomputed = request_hash(reservation.method, reservation.path, reservation.publication_request);
  ASSERT_TRUE(recomputed);
  EXPECT_EQ(*recomputed, hash);
  EXPECT_EQ(reservation.request_hash, hash);
}

TEST_F(Reserve, AFailedSaveGivesTheSaveError) {
  const fs::path folder = root / ".quillo/state/publishing";
  // Only the last folder is removed, because its parent must exist for the symlink to be created
  // in its place. The save has to refuse the link instead of following it, so the link's target
  // must still be empty at the end.
  fs::remove_all(folder);
  fs::create_directory(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", folder);
  auto key = reserve(kSubmit, json{{"n", 1}}, false);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error, failure(kLocalStateUnsafe));
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

}  // namespace

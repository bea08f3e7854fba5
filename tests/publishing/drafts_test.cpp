// Draft revisions, whole drafts and reviews: which answers each action accepts, the
// error and the order of the checks, and the form the front end gets.
#include "core/publishing/drafts.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "answer_verdicts.h"
#include "core/util/json.h"

namespace {

using namespace quillo_core::publishing;
using answer_verdicts::bound_binding;
using answer_verdicts::expect_verdict;
using answer_verdicts::verdict;
using quillo_core::util::dump;
using quillo_core::util::json;
using Change = std::function<void(json&)>;

const std::string kHash(64, 'a');
// Holds all sixteen lower-case hexadecimal digits, four times over, which makes the 64 characters
// check_review asks for.
const std::string kFingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Matches the draft, organization and site of bound_binding(), so it passes unchanged. Optional
// keys, such as featured_asset_id and the two further intent keys, are left out so that the
// writing test can show them coming back as null.
json revision(const std::string& id = "r1") {
  return json::parse(R"({"draft_id":"d1","revision_id":")" + id + R"(","organization_id":"org","site_id":"s1",
    "payload_hash":")" + kHash + R"(","template_revision":"tr","intent":{"action":"publish"},
    "content":{"schema_version":1,"title":"Spring","excerpt":"","body_html":"<p>Hi</p>","author_id":"a1",
      "slug":"","category_ids":[],"tag_ids":[],"template_id":"tpl","asset_ids":[]},
    "created_at":"2026-01-02T03:04:05Z"})");
}

// decided_at is left out, which the reader takes the same way as null.
json review() {
  return json::parse(R"({"review_id":"v1","revision_id":"r1","preview_id":"p1","reviewer_id":"bo","submitter_id":"al",
    "fingerprint":")" + kFingerprint + R"(","decision":"pending","comment":"","created_at":"c"})");
}

json operation() {
  return json::parse(R"({"operation_id":"op1","draft_id":"d1","revision_id":"r1","state":"verified",
    "cms_committed":true,"media_effects":"none","uploaded_asset_ids":[],"permalink":null,"remote_revision":null,
    "inventory_status":"registered","error_code":null,"updated_at":"u"})");
}

// The current revision is r3, also the last history entry. next_cursor and last_operation are
// absent, so the base covers a draft without further pages and without an operation.
json draft_read() {
  json draft = {{"draft_id", "d1"}, {"organization_id", "org"}, {"site_id", "s1"}, {"author_id", "al"},
                {"current_revision", revision("r3")}, {"history", {revision("r1"), revision("r2"), revision("r3")}},
                {"reviews", json::array()}};
  return draft;
}

// An empty optional stands for an accepted answer; a case with a value expects exactly that error.
const std::optional<ErrorText> kPass;
const ErrorText kMismatch = kRevisionOtherDestination, kBadId = kInvalidResourceId,
                kInvalid = kInvalidOrOversizedResponse;

// Runs each altered revision through both checks. They differ over the draft id:
// check_bound_revision needs the binding's own, while check_new_draft takes any well-formed one,
// since a new draft brings an id the binding does not know yet.
TEST(DraftRevision, ChecksForTheBoundDraftAndForANewOne) {
  struct Case {
    std::string label;
    Change change;
    std::optional<ErrorText> bound;  // answering revise or recovery_revision
    std::optional<ErrorText> fresh;  // answering create_draft
  };
  // The two columns part in two rows. For d2, the bound check gives kMismatch and the new one
  // passes. For "d 2", the bound check still gives kMismatch, as it is not d1, while the new one
  // gives kBadId because of the space.
  const Case cases[] = {
      {"sound", [](json&) {}, kPass, kPass},
      {"another draft", [](json& v) { v["draft_id"] = "d2"; }, kMismatch, kPass},
      {"another site", [](json& v) { v["site_id"] = "s2"; }, kMismatch, kMismatch},
      {"another organization", [](json& v) { v["organization_id"] = "Org"; }, kMismatch, kMismatch},
      {"payload hash of 63", [](json& v) { v["payload_hash"] = std::string(63, 'a'); }, kMismatch, kMismatch},
      {"payload hash in capitals", [](json& v) { v["payload_hash"] = std::string(64, 'A'); }, kMismatch, kMismatch},
      {"action in another case", [](json& v) { v["intent"]["action"] = "Publish"; }, kMismatch, kMismatch},
      {"recovery action",
       [](json& v) { v["intent"] = {{"action", "restore_previous"}, {"source_publication_id", "op1"}}; }, kPass,
       kPass},
      {"revision id of 129", [](json& v) { v["revision_id"] = std::string(129, 'r'); }, kBadId, kBadId},
      {"destination before the ids",
       [](json& v) {
         // The long id alone gives kBadId in the row before; with a wrong site added the answer
         // becomes kMismatch, so the destination is compared before the ids are examined.
         v["revision_id"] = std::string(129, 'r');
         v["site_id"] = "s2";
       },
       kMismatch, kMismatch},
      {"new draft id not an id", [](json& v) { v["draft_id"] = "d 2"; }, kMismatch, kBadId},
      // The article's own error comes first and unchanged.
      {"article over its limits",
       [](json& v) {
         // A title of 301 characters is over the limit. The wrong site would give kMismatch by
         // itself, so this row fails if the article is checked after the destination.
         v["content"]["title"] = std::string(301, 't');
         v["site_id"] = "s2";
       },
       kArticleOverLimits, kArticleOverLimits},
      {"article author not an id", [](json& v) { v["content"]["author_id"] = "a b"; }, kBadId, kBadId},
      {"article schema 2", [](json& v) { v["content"]["schema_version"] = 2u; }, kArticleOverLimits,
       kArticleOverLimits},
      {"an undeclared key", [](json& v) { v["status"] = "ready"; }, kInvalid, kInvalid},
      {"an undeclared intent key", [](json& v) { v["intent"]["note"] = "x"; }, kInvalid, kInvalid},
      {"no created_at", [](json& v) { v.erase("created_at"); }, kInvalid, kInvalid},
  };
  const PublicationBinding binding = bound_binding();
  for (const Case& c : cases) {
    // A new value for each case, since the change works in place and would otherwise leak into the
    // next one.
    json value = revision();
    c.change(value);
    expect_verdict(c.label + " (bound)", verdict(value, read_revision, check_bound_revision, binding), c.bound);
    expect_verdict(c.label + " (new)", verdict(value, read_revision, check_new_draft, binding), c.fresh);
  }
  // Without a draft id in the binding nothing can match, so even the sound revision is refused as
  // a bound one. The check for a new draft does not depend on that field and still passes.
  PublicationBinding no_draft = binding;
  no_draft.draft_id.reset();
  expect_verdict("no bound draft", verdict(revision(), read_revision, check_bound_revision, no_draft),
                       kMismatch);
  expect_verdict("no bound draft, new", verdict(revision(), read_revision, check_new_draft, no_draft), kPass);
}

TEST(DraftRevision, IsWrittenWithEveryKeyAndNulls) {
  auto decoded = decode(revision(), read_revision);
  ASSERT_TRUE(decoded);
  // The answer gave just the action; the other two keys are written as null, so whoever reads the
  // output finds each key present.
  EXPECT_EQ(dump(to_record(decoded->intent)),
            R"({"action":"publish","source_publication_id":null,"expected_remote_revision":null})");
  const std::string text = dump(to_record(*decoded));
  EXPECT_TRUE(text.starts_with(R"({"draft_id":"d1","revision_id":"r1","organization_id":"org","site_id":"s1",)"))
      << text;
  // featured_asset_id was absent from the answer and must appear as null between template_id and
  // asset_ids, which fixes its place as well as its value.
  EXPECT_NE(text.find(R"("template_id":"tpl","featured_asset_id":null,"asset_ids":[]},"created_at":)"),
            std::string::npos)
      << text;
}

// The same wrong site gives different errors by place: kInvalid on the draft itself, kMismatch on
// its current revision or any history entry. The history rows alter entries at different
// positions, so checking just the first or the current one would not be enough.
TEST(DraftRead, ChecksEveryRevisionAndTheOperation) {
  struct Case {
    std::string label;
    Change change;
    std::optional<ErrorText> expected;
  };
  // Both odd reviews have a value that check_review refuses, a fingerprint in capitals and an
  // unlisted decision. Inside a draft they must pass, because there reviews are read for their
  // shape and their values are not checked.
  json odd_reviews = review();
  odd_reviews["fingerprint"] = std::string(64, 'F');
  json unlisted = review();
  unlisted["decision"] = "maybe";
  const Case cases[] = {
      {"sound", [](json&) {}, kPass},
      {"empty history, a cursor", [](json& v) { v["history"] = json::array(); v["next_cursor"] = "n"; }, kPass},
      {"third history entry on another site", [](json& v) { v["history"][2]["site_id"] = "s2"; }, kMismatch},
      {"current revision of another draft", [](json& v) { v["current_revision"]["draft_id"] = "d2"; }, kMismatch},
      {"history revision with a long id", [](json& v) { v["history"][1]["revision_id"] = std::string(129, 'r'); },
       kBadId},
      {"another draft", [](json& v) { v["draft_id"] = "d2"; }, kInvalid},
      {"another organization", [](json& v) { v["organization_id"] = "o2"; }, kInvalid},
      {"another site", [](json& v) { v["site_id"] = "s2"; }, kInvalid},
      {"reviews unchecked", [&](json& v) { v["reviews"] = {odd_reviews, unlisted}; }, kPass},
      {"a review without its comment",
       [](json& v) {
         // json::array is spelled out because plain braces around a single value can give that
         // value itself instead of an array of one, depending on the compiler.
         v["reviews"] = json::array({review()});
         // A missing required key is a fault of shape, so it is refused even though the values of
         // reviews go unchecked.
         v["reviews"][0].erase("comment");
       },
       kInvalid},
      {"a sound operation", [](json& v) { v["last_operation"] = operation(); }, kPass},
      {"an operation in an unknown state",
       [](json& v) {
         // The operation is put in whole first and then spoiled in one field, so the state is the
         // sole fault.
         v["last_operation"] = operation();
         v["last_operation"]["state"] = "Verified";
       },
       kInvalid},
      {"an operation with a bad id",
       [](json& v) {
         v["last_operation"] = operation();
         v["last_operation"]["operation_id"] = "op/1";
       },
       kBadId},
      {"revisions before the operation",
       [](json& v) {
         // Two faults at once: the state alone gives kInvalid, as shown above, and the spoiled
         // payload hash gives kMismatch. Getting kMismatch shows that the revisions are checked
         // before the operation.
         v["last_operation"] = operation();
         v["last_operation"]["state"] = "Verified";
         v["history"][0]["payload_hash"] = "x";
       },
       kMismatch},
  };
  const PublicationBinding binding = bound_binding();
  for (const Case& c : cases) {
    json value = draft_read();
    c.change(value);
    expect_verdict(c.label, verdict(value, read_draft, check_draft_read, binding), c.expected);
  }
  PublicationBinding no_draft = binding;
  // With no bound draft both the draft's own id and those of its revisions fail to match. The
  // expected error is kInvalid, the one for the draft itself, and not the kMismatch that a lone
  // revision gets.
  no_draft.draft_id.reset();
  expect_verdict("no bound draft", verdict(draft_read(), read_draft, check_draft_read, no_draft), kInvalid);
}

// The counterpart of the unchecked reviews above: odd values must come out unchanged, neither
// corrected nor dropped.
TEST(DraftRead, HandsReviewsOnAsTheServiceSentThem) {
  json value = draft_read();
  json odd = review();
  odd["fingerprint"] = std::string(64, 'F');
  odd["decision"] = "maybe";
  value["reviews"] = json::array({odd});
  auto decoded = decode(value, read_draft);
  ASSERT_TRUE(decoded);
  // Turned into a plain json value so that fields can be looked up by name. The value is const,
  // and looking up an absent key there is undefined, so the null checks below rely on each key
  // being written.
  const json written = json(to_record(*decoded));
  EXPECT_EQ(written["reviews"][0]["fingerprint"], std::string(64, 'F'));
  EXPECT_EQ(written["reviews"][0]["decision"], "maybe");
  EXPECT_TRUE(written["next_cursor"].is_null());
  EXPECT_TRUE(written["last_operation"].is_null());
  EXPECT_EQ(written["history"].size(), 3u);
  EXPECT_EQ(written["current_revision"]["revision_id"], "r3");
}

// A review is compared with the request it answers as well as checked on its own. Capitals are
// refused in the decision and in the fingerprint, whose length must be exactly 64.
TEST(Review, NeedsTheRequestsRevisionAndPreview) {
  struct Case {
    std::string label;
    Change answer;
    json request;
    std::optional<ErrorText> expected;
  };
  // The reviewer here differs from the answer's "bo" and the sound case still passes, so
  // reviewer_id is not part of the comparison.
  const json request = {{"revision_id", "r1"}, {"preview_id", "p1"}, {"reviewer_id", "someone-else"}};
  // In the last three rows the answer is sound and the request is at fault. A missing id, or one
  // that is not a string, counts as a mismatch and gives kInvalid; it must not throw or be
  // skipped.
  const Case cases[] = {
      {"sound", [](json&) {}, request, kPass},
      {"approved with a comment", [](json& v) { v["decision"] = "approve"; v["comment"] = "ok"; }, request, kPass},
      {"changes requested", [](json& v) { v["decision"] = "request_changes"; }, request, kPass},
      {"unknown decision", [](json& v) { v["decision"] = "Approve"; }, request, kInvalid},
      {"fingerprint in capitals", [](json& v) { v["fingerprint"] = std::string(64, 'A'); }, request, kInvalid},
      {"fingerprint of 63", [](json& v) { v["fingerprint"] = std::string(63, 'a'); }, request, kInvalid},
      {"fingerprint of 65", [](json& v) { v["fingerprint"] = std::string(65, 'a'); }, request, kInvalid},
      {"no comment", [](json& v) { v.erase("comment"); }, request, kInvalid},
      {"another revision", [](json& v) { v["revision_id"] = "r2"; }, request, kInvalid},
      {"request without preview_id", [](json&) {}, json{{"revision_id", "r1"}}, kInvalid},
      {"request without revision_id", [](json&) {}, json{{"preview_id", "p1"}}, kInvalid},
      {"request preview_id not a string", [](json&) {}, json{{"revision_id", "r1"}, {"preview_id", 1}}, kInvalid},
  };
  for (const Case& c : cases) {
    json value = review();
    c.answer(value);
    expect_verdict(c.label, verdict(value, read_review, check_review, bound_binding(), c.request), c.expected);
  }
}

TEST(Review, DecidedAtAbsentOrNullIsWrittenAsNull) {
  json with_null = review();
  with_null["decided_at"] = nullptr;
  // Both forms must give the same text, so a reader of the output cannot tell, and need not care,
  // whether the service sent null or nothing.
  for (const json& value : {review(), with_null}) {
    auto decoded = decode(value, read_review);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(dump(to_record(*decoded)),
              R"({"review_id":"v1","revision_id":"r1","preview_id":"p1","reviewer_id":"bo","submitter_id":"al",)"
              R"("fingerprint":")" + kFingerprint +
                  R"(","decision":"pending","comment":"","created_at":"c","decided_at":null})");
  }
}

}  // namespace

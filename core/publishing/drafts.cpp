/*
 * Moves cloud drafts, revisions and reviews from a service answer to the front end in three
 * stages: the read_ functions build typed records, the check_ functions compare them with the
 * document's binding or the request, and the to_record overloads write them out as JSON. Reading
 * settles only keys and types, so a record holds unverified values until its check has succeeded.
 * A draft reuses the revision functions for its current revision and its history.
 */
#include "core/publishing/drafts.h"

#include "core/publishing/answers.h"
#include "core/publishing/files.h"

namespace quillo_core::publishing {

namespace {

using util::or_null;
using util::ordered_json;
using util::RecordForm;
using util::RecordNode;
using util::RecordReader;
using util::RecordRules;
using util::UnknownKeys;

// Each table has to name every key its reader asks for: the rules below refuse unknown keys, so a
// key left out here would make an answer that carries it fail.
constexpr std::string_view kIntentFields[] = {"action", "source_publication_id", "expected_remote_revision"};
constexpr std::string_view kRevisionFields[] = {"draft_id",     "revision_id",       "organization_id",
                                                "site_id",      "payload_hash",      "template_revision",
                                                "intent",       "content",           "created_at"};
constexpr std::string_view kReviewFields[] = {"review_id",   "revision_id", "preview_id", "reviewer_id",
                                              "submitter_id", "fingerprint", "decision",   "comment",
                                              "created_at",  "decided_at"};
constexpr std::string_view kDraftFields[] = {"draft_id", "organization_id", "site_id",
                                             "author_id", "current_revision", "history",
                                             "next_cursor", "reviews",       "last_operation"};

constexpr RecordRules kIntent{kIntentFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kRevision{kRevisionFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kReview{kReviewFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kDraft{kDraftFields, UnknownKeys::Refuse, RecordForm::Object};

constexpr std::string_view kActions[] = {"publish", "unpublish", "restore_previous"};
constexpr std::string_view kDecisions[] = {"pending", "approve", "request_changes"};

}  // namespace

// The values fill the struct by position, so they must follow its member order; two swapped texts
// would still compile. Braces also fix evaluation from left to right, so of several bad values the
// leftmost is the one that throws.
RevisionIntent read_intent(const RecordNode& node) {
  RecordReader r(node, kIntent);
  return {r.text("action"), r.optional_text("source_publication_id"), r.optional_text("expected_remote_revision")};
}

DraftRevision read_revision(const RecordNode& node) {
  RecordReader r(node, kRevision);
  return {r.text("draft_id"),
          r.text("revision_id"),
          r.text("organization_id"),
          r.text("site_id"),
          r.text("payload_hash"),
          r.text("template_revision"),
          read_intent(r.field("intent")),
          read_article(r.field("content")),
          r.text("created_at")};
}

ReviewRecord read_review(const RecordNode& node) {
  RecordReader r(node, kReview);
  return {r.text("review_id"),   r.text("revision_id"), r.text("preview_id"), r.text("reviewer_id"),
          r.text("submitter_id"), r.text("fingerprint"), r.text("decision"),   r.text("comment"),
          r.text("created_at"),  r.optional_text("decided_at")};
}

DraftRead read_draft(const RecordNode& node) {
  RecordReader r(node, kDraft);
  DraftRead draft{r.text("draft_id"),
                  r.text("organization_id"),
                  r.text("site_id"),
                  r.text("author_id"),
                  read_revision(r.field("current_revision")),
                  util::as_list(r.field("history"), read_revision),
                  r.optional_text("next_cursor"),
                  util::as_list(r.field("reviews"), read_review),
                  std::nullopt};
  // The member starts as none above because it needs a test first: its reader runs only when the
  // key holds a value.
  if (auto last = r.optional_field("last_operation")) draft.last_operation = read_operation(*last);
  return draft;
}

Delivery<void> check_revision(const DraftRevision& revision, const PublicationBinding& binding,
                              std::optional<std::string_view> expected_draft) {
  // The same gate a request's article passes, so a returned article is held to the
  // limits the front end's own is.
  auto content = article(to_value(revision.content));
  // Only the outcome of article matters here; the value it gives is not used, and the revision
  // stays as received.
  QUILLO_TRY(content);

  // Without an expected draft the third test passes by itself. A malformed hash or an unlisted
  // action is reported as another destination too, since all five tests share one error.
  const bool ours = revision.organization_id == binding.organization_id && revision.site_id == binding.site_id &&
                    (!expected_draft || revision.draft_id == *expected_draft) &&
                    lower_hex_digest(revision.payload_hash) && one_of(revision.intent.action, kActions);
  if (!ours) return Delivery<void>::fail(failure(kRevisionOtherDestination));

  // The identifiers come last, so a revision with both a foreign site and a bad draft_id reports
  // the destination.
  if (auto checked = id(revision.draft_id); !checked) return checked;
  return id(revision.revision_id);
}

// The binding's own draft_id, if it has one, is ignored: the new draft's id is checked for form
// only.
Delivery<void> check_new_draft(const DraftRevision& revision, const PublicationBinding& binding,
                               const util::json& /*request*/) {
  return check_revision(revision, binding, std::nullopt);
}

Delivery<void> check_bound_revision(const DraftRevision& revision, const PublicationBinding& binding,
                                    const util::json& /*request*/) {
  // Guards the dereference below; passing on no draft instead would switch the comparison off in
  // check_revision.
  if (!binding.draft_id) return Delivery<void>::fail(failure(kRevisionOtherDestination));
  return check_revision(revision, binding, *binding.draft_id);
}

Delivery<void> check_draft_read(const DraftRead& draft, const PublicationBinding& binding,
                                const util::json& /*request*/) {
  // The test for a bound draft stands before the dereference and also covers those further down. A
  // foreign site on the draft itself gives INVALID_RESPONSE, while one on a revision inside it
  // gives BINDING_MISMATCH.
  if (draft.organization_id != binding.organization_id || draft.site_id != binding.site_id || !binding.draft_id ||
      draft.draft_id != *binding.draft_id) {
    return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  if (auto checked = check_revision(draft.current_revision, binding, *binding.draft_id); !checked) return checked;
  // One bad entry refuses the whole draft, even if the current revision passed; an empty history
  // passes.
  for (const DraftRevision& revision : draft.history) {
    if (auto checked = check_revision(revision, binding, *binding.draft_id); !checked) return checked;
  }
  if (draft.last_operation) return check_operation(*draft.last_operation, binding);
  return Delivery<void>::ok();
}

// A review carries no organization or site to compare with the binding, so it is tied to the
// request through its revision and preview instead.
Delivery<void> check_review(const ReviewRecord& review, const PublicationBinding& /*binding*/,
                            const util::json& request) {
  const bool accepted = names(request, "revision_id", review.revision_id) &&
                        names(request, "preview_id", review.preview_id) && lower_hex_digest(review.fingerprint) &&
                        one_of(review.decision, kDecisions);
  if (!accepted) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  return Delivery<void>::ok();
}

// ordered_json keeps keys in the order they are first assigned, so the order of these lines is the
// order the front end gets.
ordered_json to_record(const RevisionIntent& intent) {
  ordered_json out = ordered_json::object();
  out["action"] = intent.action;
  out["source_publication_id"] = or_null(intent.source_publication_id);
  out["expected_remote_revision"] = or_null(intent.expected_remote_revision);
  return out;
}

ordered_json to_record(const DraftRevision& revision) {
  ordered_json out = ordered_json::object();
  out["draft_id"] = revision.draft_id;
  out["revision_id"] = revision.revision_id;
  out["organization_id"] = revision.organization_id;
  out["site_id"] = revision.site_id;
  out["payload_hash"] = revision.payload_hash;
  out["template_revision"] = revision.template_revision;
  out["intent"] = to_record(revision.intent);
  out["content"] = to_record(revision.content);
  out["created_at"] = revision.created_at;
  return out;
}

ordered_json to_record(const ReviewRecord& review) {
  ordered_json out = ordered_json::object();
  out["review_id"] = review.review_id;
  out["revision_id"] = review.revision_id;
  out["preview_id"] = review.preview_id;
  out["reviewer_id"] = review.reviewer_id;
  out["submitter_id"] = review.submitter_id;
  out["fingerprint"] = review.fingerprint;
  out["decision"] = review.decision;
  out["comment"] = review.comment;
  out["created_at"] = review.created_at;
  out["decided_at"] = or_null(review.decided_at);
  return out;
}

ordered_json to_record(const DraftRead& draft) {
  ordered_json out = ordered_json::object();
  out["draft_id"] = draft.draft_id;
  out["organization_id"] = draft.organization_id;
  out["site_id"] = draft.site_id;
  out["author_id"] = draft.author_id;
  out["current_revision"] = to_record(draft.current_revision);
  out["history"] = list_record(draft.history);
  out["next_cursor"] = or_null(draft.next_cursor);
  out["reviews"] = list_record(draft.reviews);
  // The explicit JSON null gives both arms of the conditional one type and keeps the key present
  // when there is no operation.
  out["last_operation"] = draft.last_operation ? to_record(*draft.last_operation) : ordered_json(nullptr);
  return out;
}

}  // namespace quillo_core::publishing

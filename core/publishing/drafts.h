#pragma once
// The cloud draft as the delivery service reports it: its revisions, the whole
// draft with its history and reviews, and one review request or decision. These
// records only travel from the service to the front end; no request body is built
// from them.
//
// Each is decoded by `decode` (every key required unless marked optional, an
// optional key missing or null meaning none, no undeclared key) and then accepted
// by the check of its action, which never touches the binding. Written for the
// front end with every key in declared order and none as null.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/publishing/article.h"
#include "core/publishing/binding.h"
#include "core/publishing/errors.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

// What publishing a revision does: "publish", "unpublish" or "restore_previous"
// (checked by check_revision, not by reading).
struct RevisionIntent {
  std::string action;
  std::optional<std::string> source_publication_id;     // a recovery revision's publication
  std::optional<std::string> expected_remote_revision;  // what a recovery expects on the site

  friend bool operator==(const RevisionIntent&, const RevisionIntent&) = default;
};

// One revision of a cloud draft: the answer to create_draft, revise and
// recovery_revision.
struct DraftRevision {
  std::string draft_id;
  std::string revision_id;
  std::string organization_id;
  std::string site_id;
  std::string payload_hash;  // as the service reports it; only its form is checked
  std::string template_revision;
  RevisionIntent intent;
  ArticleContent content;
  std::string created_at;  // the service's text, never interpreted

  friend bool operator==(const DraftRevision&, const DraftRevision&) = default;
};

// One review request or decision: the answer to submit and decide.
struct ReviewRecord {
  std::string review_id;
  std::string revision_id;
  std::string preview_id;
  std::string reviewer_id;
  std::string submitter_id;
  std::string fingerprint;  // of the reviewed preview
  std::string decision;     // "pending", "approve" or "request_changes"
  std::string comment;      // may be empty
  std::string created_at;
  std::optional<std::string> decided_at;

  friend bool operator==(const ReviewRecord&, const ReviewRecord&) = default;
};

// The whole cloud draft: the answer to read_draft. The lists keep the service's order.
struct DraftRead {
  std::string draft_id;
  std::string organization_id;
  std::string site_id;
  std::string author_id;
  DraftRevision current_revision;
  std::vector<DraftRevision> history;
  std::optional<std::string> next_cursor;  // handed on, never sent back
  std::vector<ReviewRecord> reviews;       // handed on as decoded, not checked
  std::optional<PublishOperation> last_operation;

  friend bool operator==(const DraftRead&, const DraftRead&) = default;
};

// Record readers (for decode); they throw util::RecordError.
RevisionIntent read_intent(const util::RecordNode& node);
DraftRevision read_revision(const util::RecordNode& node);
ReviewRecord read_review(const util::RecordNode& node);
DraftRead read_draft(const util::RecordNode& node);

// Accepts a revision for the document's binding, the first failure deciding: its
// content passes `article` (whose error comes back unchanged); the organization and
// site are the binding's, the draft is `expected_draft` when one is given, the
// payload hash is a lower-case hex digest and the intent's action one of its three
// values (any of these failing: kRevisionOtherDestination); draft_id, then
// revision_id, are resource ids (kInvalidResourceId).
Delivery<void> check_revision(const DraftRevision& revision, const PublicationBinding& binding,
                              std::optional<std::string_view> expected_draft);

// The acceptance checks of the actions, each given the decoded answer, the
// document's binding and the front end's request object.
//
// create_draft: check_revision with no draft compared (the answer creates it).
Delivery<void> check_new_draft(const DraftRevision& revision, const PublicationBinding& binding,
                               const util::json& request);
// revise, recovery_revision: check_revision with the bound draft; a binding without
// a draft gives kRevisionOtherDestination.
Delivery<void> check_bound_revision(const DraftRevision& revision, const PublicationBinding& binding,
                                    const util::json& request);
// read_draft: the organization and site are the binding's and the binding holds
// the answer's draft (kInvalidOrOversizedResponse); check_revision with the bound
// draft on the current revision, then on each history entry in order; then
// check_operation on last_operation when present. The reviews, author and cursor
// are not checked.
Delivery<void> check_draft_read(const DraftRead& draft, const PublicationBinding& binding, const util::json& request);
// submit, decide: the request names the review's revision_id and preview_id (a
// missing member fails); the fingerprint is a lower-case hex digest and the
// decision one of its three values. Every failure is kInvalidOrOversizedResponse.
Delivery<void> check_review(const ReviewRecord& review, const PublicationBinding& binding, const util::json& request);

util::ordered_json to_record(const RevisionIntent& intent);
util::ordered_json to_record(const DraftRevision& revision);
util::ordered_json to_record(const ReviewRecord& review);
util::ordered_json to_record(const DraftRead& draft);

}  // namespace quillo_core::publishing

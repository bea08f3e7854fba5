/*
 * Decodes the service's follow-up answer into structs, checks it against the publication binding
 * and writes it back as JSON. read_follow_up hands each measurement to read_evidence and copies
 * the state as plain text. Draft and state are judged only in check_follow_up, so a record that
 * decodes is not yet an accepted one.
 */
#include "core/publishing/follow_up.h"

#include <cmath>
#include <cstdint>

#include "core/publishing/answers.h"
#include "core/publishing/decode.h"

namespace quillo_core::publishing {

namespace {

using util::or_null;
using util::ordered_json;
using util::RecordForm;
using util::RecordNode;
using util::RecordReader;
using util::RecordRules;
using util::UnknownKeys;

// These names must match the ones the readers below ask for; a new field has to be added to the
// list, the reader and to_record together.
constexpr std::string_view kEvidenceFields[] = {"metric", "value", "reason_code"};
constexpr std::string_view kFollowUpFields[] = {"draft_id",   "enabled",  "state",       "due_at",     "publication_id",
                                                "window_start", "window_end", "evidence", "next_action"};

constexpr RecordRules kEvidence{kEvidenceFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kFollowUp{kFollowUpFields, UnknownKeys::Refuse, RecordForm::Object};

constexpr std::string_view kFollowUpStates[] = {"pending", "ready", "error", "cancelled", "unavailable"};

double as_double(const RecordNode& node) {
  // Integers and fractions both pass. An integer beyond 2^53 may be rounded by the conversion to
  // double.
  if (!node.value().is_number()) node.fail("expected a number");
  return node.value().get<double>();
}

ordered_json number_record(double value) {
  // A whole value inside the answer bounds goes out as an integer, so 12 stays 12.
  if (std::trunc(value) == value && std::fabs(value) <= kAnswerLargestNumber) {
    // The bound is tested before this cast because converting a double outside the int64 range is
    // undefined. 12.5 fails the trunc test and stays a fraction, as NaN fails by never equalling
    // itself.
    return ordered_json(static_cast<std::int64_t>(value));
  }
  return ordered_json(value);
}

}  // namespace

FollowUpEvidence read_evidence(const RecordNode& node) {
  RecordReader r(node, kEvidence);
  std::optional<double> value;
  if (auto number = r.optional_field("value")) value = as_double(*number);
  return {r.text("metric"), value, r.optional_text("reason_code")};
}

FollowUp read_follow_up(const RecordNode& node) {
  RecordReader r(node, kFollowUp);
  // Values are matched to FollowUp's members by position. Several neighbours share a type, so
  // swapping two, such as window_start and window_end, would compile and silently mix them up.
  return {r.text("draft_id"),
          r.boolean("enabled"),
          r.text("state"),
          r.optional_text("due_at"),
          r.optional_text("publication_id"),
          r.optional_text("window_start"),
          r.optional_text("window_end"),
          util::as_list(r.field("evidence"), read_evidence),
          r.optional_text("next_action")};
}

Delivery<void> check_follow_up(const FollowUp& follow_up, const PublicationBinding& binding,
                               const util::json& /*request*/) {
  // The test for a missing draft comes first, as the comparison after it dereferences the
  // optional.
  if (!binding.draft_id || follow_up.draft_id != *binding.draft_id || !one_of(follow_up.state, kFollowUpStates)) {
    return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  return Delivery<void>::ok();
}

ordered_json to_record(const FollowUpEvidence& evidence) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // output.
  ordered_json out = ordered_json::object();
  out["metric"] = evidence.metric;
  out["value"] = evidence.value ? number_record(*evidence.value) : ordered_json(nullptr);
  out["reason_code"] = or_null(evidence.reason_code);
  return out;
}

ordered_json to_record(const FollowUp& follow_up) {
  ordered_json out = ordered_json::object();
  out["draft_id"] = follow_up.draft_id;
  out["enabled"] = follow_up.enabled;
  out["state"] = follow_up.state;
  out["due_at"] = or_null(follow_up.due_at);
  out["publication_id"] = or_null(follow_up.publication_id);
  out["window_start"] = or_null(follow_up.window_start);
  out["window_end"] = or_null(follow_up.window_end);
  out["evidence"] = list_record(follow_up.evidence);
  out["next_action"] = or_null(follow_up.next_action);
  return out;
}

}  // namespace quillo_core::publishing

#pragma once
// The follow-up of a published article as the delivery service reports it: whether
// it is switched on, its state, when the next check is due and the measurements so
// far. Scheduling and measuring are the service's; the application only reads and
// switches it. Decoded by `decode`, accepted by check_follow_up (which never touches
// the binding), and written for the front end with every key in declared order and
// none as null.
#include <optional>
#include <string>
#include <vector>

#include "core/publishing/binding.h"
#include "core/publishing/errors.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

// One measurement.
struct FollowUpEvidence {
  std::string metric;
  std::optional<double> value;  // any JSON number; none when there is no value
  std::optional<std::string> reason_code;

  friend bool operator==(const FollowUpEvidence&, const FollowUpEvidence&) = default;
};

struct FollowUp {
  std::string draft_id;
  bool enabled = false;
  std::string state;  // "pending", "ready", "error", "cancelled" or "unavailable"
  std::optional<std::string> due_at;
  std::optional<std::string> publication_id;
  std::optional<std::string> window_start;
  std::optional<std::string> window_end;
  std::vector<FollowUpEvidence> evidence;
  std::optional<std::string> next_action;

  friend bool operator==(const FollowUp&, const FollowUp&) = default;
};

// Record readers (for decode); they throw util::RecordError.
FollowUpEvidence read_evidence(const util::RecordNode& node);
FollowUp read_follow_up(const util::RecordNode& node);

// follow_up: the binding holds a draft and the answer is for it, and the state is
// one of its five values (letter case counts); otherwise kInvalidOrOversizedResponse.
// Nothing else is compared, not even `enabled` with what the request sent.
Delivery<void> check_follow_up(const FollowUp& follow_up, const PublicationBinding& binding, const util::json& request);

// `value` is written as a JSON number (a whole one without a fraction) or null.
util::ordered_json to_record(const FollowUpEvidence& evidence);
util::ordered_json to_record(const FollowUp& follow_up);

}  // namespace quillo_core::publishing

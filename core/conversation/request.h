#pragma once
// The conversation part of an agent request, as the front end sends it.
#include <string>

#include "core/util/json.h"

namespace quillo_core::conversation {

struct ConversationRequest {
  std::string id;       // must be a UUID
  std::string history;  // the history text the front end sent

  bool operator==(const ConversationRequest&) const = default;
};

// Reads the front end's conversation object: `id` (a string) required, `history` (a
// string) optional, empty when missing or null; any other member is refused. Throws
// util::RecordError naming the problem.
ConversationRequest conversation_request_from_json(const util::json& value);

}  // namespace quillo_core::conversation

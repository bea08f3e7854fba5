#pragma once
// The conversation part of an agent request, as the front end sends it.
#include <string>

namespace quillo_core::conversation {

struct ConversationRequest {
  std::string id;       // must be a UUID
  std::string history;  // the history text the front end sent

  bool operator==(const ConversationRequest&) const = default;
};

}  // namespace quillo_core::conversation

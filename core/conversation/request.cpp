/*
 * Reads a conversation object from JSON through the record kit, which is given the permitted keys.
 */
#include "core/conversation/request.h"

#include <string_view>

#include "core/util/record.h"

namespace quillo_core::conversation {

namespace {

constexpr std::string_view kRequestFields[] = {"id", "history"};
constexpr util::RecordRules kRequest{kRequestFields, util::UnknownKeys::Refuse, util::RecordForm::Object};

ConversationRequest read_request(const util::RecordNode& node) {
  util::RecordReader r(node, kRequest);
  // The id is taken as any string; `acquire` later tests that it is a UUID. An empty history makes
  // `bootstrap_prompt` return the prompt alone.
  return {r.text("id"), r.optional_text("history").value_or("")};
}

}  // namespace

ConversationRequest conversation_request_from_json(const util::json& value) {
  return util::read_record_value(value, read_request);
}

}  // namespace quillo_core::conversation

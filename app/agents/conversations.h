#pragma once
// The application side of frame conversations: a prompt claims its frame's
// conversation for its session and keeps the turn lock in the application state's
// turn-lock map until the turn ends (the stream relay, a failed request or opening
// another vault drops the entry, which closes the file and ends the lock).
#include <optional>
#include <string>
#include <string_view>

#include "app/lifecycle/app_state.h"
#include "core/conversation/conversation.h"

namespace quillo_app {

// Run with the application state locked by the caller (`state` is the locked value).
// No request: nothing happens, no conversation. Otherwise the session must not hold a
// turn already, a document and a vault must be given, and the conversation is claimed
// (quillo_core::conversation::acquire) in the configuration folder for the open vault's
// folder (copied under the vault-core lock, taken after the application state); its
// turn lock goes into the turn-lock map under `session_id`. Throws ConversationError
// with the text to show.
std::optional<quillo_core::conversation::Conversation> begin_conversation(
    AppState& state, const std::string& session_id, const std::optional<std::string>& document,
    std::string_view provider_key, const std::optional<quillo_core::conversation::ConversationRequest>& request);

}  // namespace quillo_app

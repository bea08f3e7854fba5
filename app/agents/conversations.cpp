#include "app/agents/conversations.h"

#include <filesystem>
#include <utility>

#include "core/config/config_dir.h"

namespace quillo_app {

namespace conversation = quillo_core::conversation;
using conversation::ConversationError;

std::optional<conversation::Conversation> begin_conversation(
    AppState& state, const std::string& session_id, const std::optional<std::string>& document,
    std::string_view provider_key, const std::optional<conversation::ConversationRequest>& request) {
  if (!request) return std::nullopt;
  if (state.agents.turn_locks.contains(session_id)) throw ConversationError("This request is already running.");
  if (!document) throw ConversationError("A frame conversation requires an open document.");
  if (!state.vault) throw ConversationError("No workspace is open.");
  const std::filesystem::path root =
      quillo_core::util::with_lock(*state.vault->core, [](auto& core) { return core->vault.root(); });
  auto config_dir = quillo_core::config::dirs_next_config_dir();
  if (!config_dir) throw ConversationError(config_dir.error);

  conversation::Claim claim = conversation::acquire(*config_dir, root, *document, provider_key, *request);
  state.agents.turn_locks.emplace(session_id, TurnLock(claim.lock.release()));
  return std::move(claim.conversation);
}

}  // namespace quillo_app

/*
 * Admits a new prompt and claims its conversation in two stages: a quick refusal or reservation on
 * records the caller holds, then the claim itself, which throws its refusals instead of returning
 * them.
 */
#include "app/agents/conversations.h"

#include <filesystem>
#include <utility>

#include "core/config/config_dir.h"

namespace quillo_app {

namespace conversation = quillo_core::conversation;
using conversation::ConversationError;

void check_new_turn(const AgentRuntimeState& agents, bool vault_open, const std::string& session_id,
                    const std::optional<std::string>& document) {
  // The first failing check gives the message, so a busy session with no document is told that its
  // request is already running.
  if (agents.turn_locks.contains(session_id)) throw ConversationError("This request is already running.");
  if (!document) throw ConversationError("A frame conversation requires an open document.");
  if (!vault_open) throw ConversationError("No workspace is open.");
}

quillo_core::util::Outcome<void> reserve_turn(AgentRuntimeState& agents, bool vault_open, const std::string& session_id,
                                              const std::optional<std::string>& document) {
  using Result = quillo_core::util::Outcome<void>;
  try {
    check_new_turn(agents, vault_open, session_id, document);
  } catch (const ConversationError& e) {
    return Result::fail(e.what());
  }
  // No entry can be here yet, as the check refuses one; the empty lock makes a second prompt for
  // this session fail that check.
  agents.turn_locks.emplace(session_id, TurnLock());
  return Result::ok();
}

conversation::Claim claim_turn(const quillo_core::documents::PinnedVault& core, std::string_view document,
                               std::string_view provider_key, const conversation::ConversationRequest& request) {
  auto root = core.root();
  if (!root) throw ConversationError(root.error);
  auto config_dir = quillo_core::config::resolve_config_dir();
  if (!config_dir) throw ConversationError(config_dir.error);
  return conversation::acquire(*config_dir, *root, document, provider_key, request);
}

}  // namespace quillo_app

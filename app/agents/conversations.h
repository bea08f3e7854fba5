#pragma once
// The application side of frame conversations: a prompt claims its frame's
// conversation for its session and keeps the turn lock in the agent runtime's
// turn-lock map until the turn ends (the stream relay, a failed request or opening
// another vault drops the entry, which closes the file and ends the lock).
#include <optional>
#include <string>
#include <string_view>

#include "app/agents/agent_runtime.h"
#include "core/conversation/conversation.h"
#include "core/documents/document_service.h"
#include "core/util/outcome.h"

namespace quillo_app {

// The checks before a turn is claimed, on the agent runtime's records (`agents`) that
// reserve_turn's caller holds: the session must not hold a turn already, and a
// document and a vault (`vault_open`) must be given. Throws ConversationError with the
// text to show.
void check_new_turn(const AgentRuntimeState& agents, bool vault_open, const std::string& session_id,
                    const std::optional<std::string>& document);

// check_new_turn, then the session's entry in the turn-lock map, empty until the
// turn's lock is claimed (claim_turn) and put there. Fails with the text that refuses
// the turn. A step of the reservations AgentRuntime::reserve_host_request and
// AgentRuntime::reserve_pi make on the records they hold under the agent-runtime lock.
quillo_core::util::Outcome<void> reserve_turn(AgentRuntimeState& agents, bool vault_open, const std::string& session_id,
                                              const std::optional<std::string>& document);

// Claims the conversation (quillo_core::conversation::acquire) in the configuration
// folder for the folder of the vault `core`; no lock is needed. Throws
// ConversationError with the text to show.
quillo_core::conversation::Claim claim_turn(const quillo_core::documents::PinnedVault& core, std::string_view document,
                                            std::string_view provider_key,
                                            const quillo_core::conversation::ConversationRequest& request);

}  // namespace quillo_app

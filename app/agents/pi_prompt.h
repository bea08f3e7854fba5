#pragma once
// The coding agent's side of a request: pi_prompt runs a request of the engine Pi in
// the coding-agent process of its document (its slot in the slot map), with a tool
// server of its own served on a tool socket; shutdown_pi stops one slot and
// drop_pi_for_provider every slot of a provider.
//
// A slot lives for one request as a rule: the stream relay stops it when the request
// ends, cancellation when the request is stopped. The same session coming again for
// the same document with the same profile reuses it; any other request for the
// document replaces it.
#include <string>
#include <string_view>

#include "app/agents/agent_runtime.h"
#include "app/agents/agent_state.h"
#include "app/agents/prompt_request.h"
#include "app/bridge/services.h"
#include "core/config/config.h"
#include "core/util/outcome.h"

namespace quillo_app {

// The slot key of a request without a document.
inline constexpr const char* kDocumentlessKey = "__documentless__";

// `profile` is the request profile (the frame's model override applied). Reserves
// under the agent-runtime lock (a cancel that came first, the vault, the
// conversation's turn entry, the document's slot reused or taken out to be replaced);
// claims the conversation, starts the process (up to its session acknowledgement) and
// writes the prompt without it; installs the slot and the turn's lock under it, and
// stops what it started when a cancel or another vault came meanwhile. Returns once
// the prompt is written. Sets
// `turn_claimed` once it holds the conversation's turn for the session; after a
// failure with it set the caller gives the turn up. A failure leaves no slot and no
// socket file of this request behind.
quillo_core::util::Outcome<void> pi_prompt(const Services& services, const quillo_core::config::ModelProfile& profile,
                                           const PromptRequest& request, bool& turn_claimed);

// Ends the slot's fixed grants, stops its process (closes its input, waits up to 2 s,
// then kills it) and drops its tool bridge, which removes the socket file. A slot
// without a process or bridge (never started) only loses what it has. Never throws.
void shutdown_pi(PiSlot slot) noexcept;

// Takes every slot of `provider` out of the map under the lock and stops them after
// it, one after the other.
void drop_pi_for_provider(const AgentRuntimeHandle& runtime, std::string_view provider);

}  // namespace quillo_app

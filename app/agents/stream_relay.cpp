#include "app/agents/stream_relay.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/agents/agent_runtime.h"
#include "core/util/json.h"

namespace quillo_app {

using quillo_core::rpc::StreamEvent;

namespace {

// A relay runs on its own thread and must not stop: it reads the state under the
// plain lock, a poisoned one included, and every step only reads or removes.

// False when the event is sign-in progress that must not reach the front end now.
bool pass_gate(AgentRuntime& state, const StreamEvent& event) {
  if (event.session_id != quillo_core::rpc::kProviderAuthSession) return true;
  return state.passes_sign_in_event(event.kind == "auth_done");
}

// The end of a request: its coding agents stop, then its turn ends.
void end_request(const RelayContext& context, const std::string& session_id) {
  std::vector<PiSlot> taken = context.state->take_session_pi_slots(session_id);
  for (PiSlot& slot : taken) {
    if (!context.agents) break;
    stop_step("a coding agent", "at the end of its request", [&] { context.agents->shutdown_pi(std::move(slot)); });
  }
  context.state->release_turn(session_id);
}

}  // namespace

bool AgentRuntime::passes_sign_in_event(bool done) {
  auto s = state_.lock();
  if (s->gemini_login || s->gemini_pending.pending_cancel) return false;
  if (done) invalidate_status(*s);
  return true;
}

std::vector<PiSlot> AgentRuntime::take_session_pi_slots(const std::string& session_id) {
  return take_pi_slots([&](const PiSlot& slot) { return slot.session == session_id; });
}

void relay_event(const RelayContext& context, const StreamEvent& event) {
  try {
    if (!pass_gate(*context.state, event)) return;
    if (event.kind == "done" || event.kind == "error") end_request(context, event.session_id);
    quillo_core::util::json payload = {
        {"session_id", event.session_id}, {"kind", event.kind}, {"data", event.data}};
    context.app->emit_value("agent:stream", payload);
  } catch (const std::exception&) {
    // A failed emit drops this one event; the relay goes on.
  }
}

void spawn_stream_relay(RelayContext context, quillo_core::rpc::StreamReceiver events) {
  std::thread([context = std::move(context), events = std::move(events)]() mutable {
    while (auto event = events.receive()) relay_event(context, *event);
  }).detach();
}

}  // namespace quillo_app

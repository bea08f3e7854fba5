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
  {
    auto s = state.lock();
    if (s->gemini_login || s->gemini_pending.pending_cancel) return false;
  }
  if (event.kind == "auth_done") invalidate_status(*state.lock());
  return true;
}

// The end of a request: its coding agents stop, then its turn ends.
void end_request(const RelayContext& context, const std::string& session_id) {
  std::vector<PiSlot> taken;
  {
    auto s = context.state->lock();
    auto& slots = s->pi_slots;
    for (auto it = slots.begin(); it != slots.end();) {
      if (it->second.session == session_id) {
        taken.push_back(std::move(it->second));
        it = slots.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PiSlot& slot : taken) {
    if (!context.agents) break;
    stop_step("a coding agent", "at the end of its request", [&] { context.agents->shutdown_pi(std::move(slot)); });
  }
  context.state->release_turn(session_id);
}

}  // namespace

void relay_event(const RelayContext& context, const StreamEvent& event) {
  try {
    // How the extensions loaded is for the settings screen, not the session.
    if (event.kind == "extensions") {
      record_extension_loads(context.state->lock()->extension_loads, event.data);
      return;
    }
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

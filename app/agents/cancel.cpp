#include "app/agents/cancel.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "app/agents/agent_processes.h"
#include "app/agents/state_lock.h"

namespace quillo_app {

using quillo_core::sidecar::Sidecar;
using quillo_core::sidecar::SidecarError;

namespace {

// Whether the host took the cancel; false when it has exited or the request could not
// be written.
bool host_cancels(Sidecar& host, const std::string& session_id) {
  if (!host.is_alive()) return false;
  try {
    host.cancel(session_id);
  } catch (const SidecarError&) {
    return false;
  }
  return true;
}

// Whether the coding agent took the abort.
bool pi_aborts(PiSlot& slot) {
  if (!slot.engine) return false;
  try {
    slot.engine->abort();
  } catch (const SidecarError&) {
    return false;
  }
  return true;
}

}  // namespace

void cancel_agent(const Services& services, const std::string& session_id) {
  std::array<std::shared_ptr<Sidecar>, 3> hosts_out;
  std::optional<PiSlot> pi_out;
  {
    auto s = lock_agent_state(*services.state);
    auto& agents = s->agents;
    agents.cancelled_sessions.insert(session_id);
    for (std::size_t i = 0; i < agents.host_slots.size(); ++i) {
      auto& host = agents.host_slots[i];
      if (host && !host_cancels(*host, session_id)) hosts_out[i] = std::move(host);
    }
    for (auto it = agents.pi_slots.begin(); it != agents.pi_slots.end(); ++it) {
      if (it->second.session != session_id) continue;
      if (it->second.dispatcher) it->second.dispatcher->revoke_fixed_references();
      const bool holds_turn = agents.turn_locks.count(session_id) > 0;
      if (!pi_aborts(it->second) || holds_turn) {
        pi_out = std::move(it->second);
        agents.pi_slots.erase(it);
      }
      break;
    }
  }
  for (auto& host : hosts_out) {
    if (!host) continue;
    stop_step("an agent host", "on cancel", [&] { services.agents->shutdown_host(std::move(host)); });
  }
  if (pi_out) {
    stop_step("a coding agent", "on cancel", [&] { services.agents->shutdown_pi(std::move(*pi_out)); });
    release_turn(*services.state, session_id);
  }
}

}  // namespace quillo_app

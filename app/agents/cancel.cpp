#include "app/agents/cancel.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "app/agents/agent_processes.h"
#include "app/agents/agent_runtime.h"

namespace quillo_app {

using quillo_core::sidecar::Sidecar;
using quillo_core::sidecar::SidecarError;

namespace {

// Whether the coding agent took the abort.
bool pi_aborts(quillo_core::pi_rpc::PiEngine& engine) {
  try {
    engine.abort();
  } catch (const SidecarError&) {
    return false;
  }
  return true;
}

}  // namespace

bool host_cancels(Sidecar& host, const std::string& session_id) {
  if (!host.is_alive()) return false;
  try {
    host.cancel(session_id);
  } catch (const SidecarError&) {
    return false;
  }
  return true;
}

void stop_pi_session(const Services& services, const std::string& session_id) {
  // The first slot serving the session loses its fixed grants under the lock, and is
  // taken out there when the session holds a turn. Its process is aborted without the
  // lock; one that did not take the abort is taken out afterwards while it still holds
  // the slot.
  std::optional<PiSlot> pi_out;
  std::shared_ptr<quillo_core::pi_rpc::PiEngine> engine;
  std::string key;
  {
    auto s = lock_agent_state(*services.agent_runtime);
    auto& agents = *s;
    for (auto it = agents.pi_slots.begin(); it != agents.pi_slots.end(); ++it) {
      if (it->second.session != session_id) continue;
      if (it->second.dispatcher) it->second.dispatcher->revoke_fixed_references();
      engine = it->second.engine;
      key = it->first;
      if (!engine || agents.turn_locks.count(session_id) > 0) {
        pi_out = std::move(it->second);
        agents.pi_slots.erase(it);
      }
      break;
    }
  }
  if (engine && !pi_aborts(*engine) && !pi_out) {
    auto s = lock_agent_state(*services.agent_runtime);
    auto& slots = s->pi_slots;
    auto found = slots.find(key);
    if (found != slots.end() && found->second.engine == engine) {
      pi_out = std::move(found->second);
      slots.erase(found);
    }
  }
  if (pi_out) {
    stop_step("a coding agent", "on cancel", [&] { services.agents->shutdown_pi(std::move(*pi_out)); });
    services.agent_runtime->release_turn(session_id);
  }
}

void cancel_agent(const Services& services, const std::string& session_id) {
  // The agent hosts are told without the lock; those that do not take it leave their
  // slots afterwards, unless another host is there by then.
  std::array<std::shared_ptr<Sidecar>, 3> hosts;
  std::array<std::shared_ptr<Sidecar>, 3> hosts_out;
  {
    auto s = lock_agent_state(*services.agent_runtime);
    cancel_session(*s, session_id);
    hosts = s->host_slots;
  }
  std::array<bool, 3> refused{};
  for (std::size_t i = 0; i < hosts.size(); ++i) refused[i] = hosts[i] && !host_cancels(*hosts[i], session_id);
  {
    auto s = lock_agent_state(*services.agent_runtime);
    auto& agents = *s;
    for (std::size_t i = 0; i < agents.host_slots.size(); ++i) {
      if (refused[i] && agents.host_slots[i] == hosts[i]) hosts_out[i] = std::move(agents.host_slots[i]);
    }
  }
  for (auto& host : hosts_out) {
    if (!host) continue;
    stop_step("an agent host", "on cancel", [&] { services.agents->shutdown_host(std::move(host)); });
  }
  stop_pi_session(services, session_id);
}

}  // namespace quillo_app

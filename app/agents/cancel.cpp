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

AgentRuntime::HostSlots AgentRuntime::cancel_request(const std::string& session_id) {
  auto s = checked_lock();
  cancel_session(*s, session_id);
  return s->host_slots;
}

AgentRuntime::HostSlots AgentRuntime::take_refusing_hosts(const HostSlots& told, const std::array<bool, 3>& refused) {
  HostSlots out;
  auto s = checked_lock();
  for (std::size_t i = 0; i < s->host_slots.size(); ++i) {
    if (refused[i] && s->host_slots[i] == told[i]) out[i] = std::move(s->host_slots[i]);
  }
  return out;
}

AgentRuntime::PiStop AgentRuntime::stop_pi_session(const std::string& session_id) {
  PiStop stop;
  auto s = checked_lock();
  AgentRuntimeState& agents = *s;
  for (auto it = agents.pi_slots.begin(); it != agents.pi_slots.end(); ++it) {
    if (it->second.session != session_id) continue;
    if (it->second.dispatcher) it->second.dispatcher->revoke_fixed_references();
    stop.engine = it->second.engine;
    stop.key = it->first;
    if (!stop.engine || agents.turn_locks.count(session_id) > 0) {
      stop.out = std::move(it->second);
      agents.pi_slots.erase(it);
    }
    break;
  }
  return stop;
}

std::optional<PiSlot> AgentRuntime::take_pi_slot(const std::string& key,
                                                 const std::shared_ptr<quillo_core::pi_rpc::PiEngine>& engine) {
  auto s = state_.lock();  // it only removes
  auto found = s->pi_slots.find(key);
  if (found == s->pi_slots.end() || found->second.engine != engine) return std::nullopt;
  std::optional<PiSlot> taken = std::move(found->second);
  s->pi_slots.erase(found);
  return taken;
}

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
  AgentRuntime::PiStop stop = services.agent_runtime->stop_pi_session(session_id);
  std::optional<PiSlot>& pi_out = stop.out;
  if (stop.engine && !pi_aborts(*stop.engine) && !pi_out) pi_out = services.agent_runtime->take_pi_slot(stop.key, stop.engine);
  if (pi_out) {
    stop_step("a coding agent", "on cancel", [&] { services.agents->shutdown_pi(std::move(*pi_out)); });
    services.agent_runtime->release_turn(session_id);
  }
}

void cancel_agent(const Services& services, const std::string& session_id) {
  // The agent hosts are told without the lock; those that do not take it leave their
  // slots afterwards, unless another host is there by then.
  const AgentRuntime::HostSlots hosts = services.agent_runtime->cancel_request(session_id);
  std::array<bool, 3> refused{};
  for (std::size_t i = 0; i < hosts.size(); ++i) refused[i] = hosts[i] && !host_cancels(*hosts[i], session_id);
  AgentRuntime::HostSlots hosts_out = services.agent_runtime->take_refusing_hosts(hosts, refused);
  for (auto& host : hosts_out) {
    if (!host) continue;
    stop_step("an agent host", "on cancel", [&] { services.agents->shutdown_host(std::move(host)); });
  }
  stop_pi_session(services, session_id);
}

}  // namespace quillo_app

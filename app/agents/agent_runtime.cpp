#include "app/agents/agent_runtime.h"

namespace quillo_app {

AgentRuntimeHandle new_agent_runtime() { return std::make_shared<AgentRuntime>(); }

AgentRuntime::Guard lock_agent_state(AgentRuntime& runtime) {
  auto guard = runtime.lock();
  if (guard.poisoned()) throw AppLockPoisoned();
  return guard;
}

void AgentRuntime::release_turn(const std::string& session_id) noexcept {
  // Erasing under the lock cannot throw; the entry's TurnLock closes its file after.
  TurnLock held;
  {
    auto s = state_.lock();
    auto it = s->turn_locks.find(session_id);
    if (it == s->turn_locks.end()) return;
    held = std::move(it->second);
    s->turn_locks.erase(it);
  }
}

}  // namespace quillo_app

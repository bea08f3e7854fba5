#include "app/agents/state_lock.h"

namespace quillo_app {

AppStateLock::Guard lock_agent_state(AppStateLock& state) {
  auto guard = state.lock();
  if (guard.poisoned()) throw AppLockPoisoned();
  return guard;
}

void release_turn(AppStateLock& state, const std::string& session_id) noexcept {
  // Erasing under the lock cannot throw; the entry's TurnLock closes its file after.
  TurnLock held;
  {
    auto s = state.lock();
    auto it = s->agents.turn_locks.find(session_id);
    if (it == s->agents.turn_locks.end()) return;
    held = std::move(it->second);
    s->agents.turn_locks.erase(it);
  }
}

}  // namespace quillo_app

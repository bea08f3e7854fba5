#pragma once
// How the agent runtime takes the application-state lock. A lock that a failed holder
// left poisoned is refused (AppLockPoisoned, whose text is kAppLockPoisoned), so a
// request never goes on from a half-changed state: the command answers its own
// failure text instead. Giving up a claimed conversation turn is the exception: it
// only removes, so it runs on a poisoned lock too (release_turn).
//
// A refusal under the lock is returned as a value, or the step runs through
// quillo_core::util::with_lock, so an ordinary refusal never poisons the lock.
#include <stdexcept>
#include <string>

#include "app/lifecycle/app_state.h"

namespace quillo_app {

class AppLockPoisoned : public std::runtime_error {
 public:
  AppLockPoisoned() : std::runtime_error(std::string(kAppLockPoisoned)) {}
};

// The application-state lock; throws AppLockPoisoned when it is poisoned.
AppStateLock::Guard lock_agent_state(AppStateLock& state);

// Ends the conversation turn that `session_id` holds: removes its entry from the
// turn-lock map, which closes the lock file. Nothing held is fine. Never throws.
void release_turn(AppStateLock& state, const std::string& session_id) noexcept;

}  // namespace quillo_app

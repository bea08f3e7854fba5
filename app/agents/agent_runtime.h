#pragma once
// The agent runtime: the agent hosts, coding-agent slots, conversation turns, sign-ins
// and Google operations of the process (AgentRuntimeState), behind a lock of their
// own, the agent-runtime lock. Commands reach it through Services.
//
// What happens under the lock are decisions: steps on the state that choose a slot,
// claim a turn or move a sign-in on, and return what to do. Starting a process,
// writing to one and waiting for one happen without the lock: a request reserves
// under it, starts without it and installs under it again, and stops what it started
// when the reservation was cancelled or superseded meanwhile.
//
// Lock order: the Google transition (a reservation, below), this lock, then the vault
// lock (core/documents/document_service.h). The open vault is read from the
// document service, whose slot is an atomic handle: opening another vault installs
// it under this lock, so a decision under this lock sees the vault and the agent
// records of the same moment.
//
// A holder that fails (throws) while holding the lock marks it poisoned. lock() hands
// the state out all the same (for steps that only read or remove, which must go on);
// lock_agent_state refuses it (AppLockPoisoned, whose text is kAppLockPoisoned), so a
// request never goes on from a half-changed state. A refusal under the lock is
// returned as a value, or the step runs through quillo_core::util::with_lock, so an
// ordinary refusal never poisons the lock.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/agents/agent_state.h"
#include "app/agents/login_limits.h"
#include "app/bridge/services.h"
#include "core/util/guarded.h"

namespace quillo_app {

class AppLockPoisoned : public std::runtime_error {
 public:
  AppLockPoisoned() : std::runtime_error(std::string(kAppLockPoisoned)) {}
};

// How far a stop of the Google operations goes (AgentProcesses::cancel_gemini_operations).
enum class GoogleStop {
  SignIn,  // only the reserved or running sign-in
  // Every Google activity (sign-in, catalog runs, the Google agent host), refused at
  // once while another transition holds the Google turn: opening a vault, on the
  // window's thread.
  All,
  // The same at the exit, once the window is gone: waits a bounded time for the
  // transition under way, so the Google host is not left running.
  AllAtExit,
};

class AgentRuntime {
 public:
  AgentRuntime() = default;
  // With the sign-ins' time limits `limits` (tests shorten them).
  explicit AgentRuntime(const LoginLimits& limits) : login_limits_(limits) {}

  using Lock = quillo_core::util::Guarded<AgentRuntimeState, quillo_core::util::LockRank::AgentRuntime>;
  using Guard = Lock::Guard;

  // The state under the lock, also when it is poisoned (Guard::poisoned tells).
  Guard lock() { return state_.lock(); }
  // The state when the lock is free now; none otherwise (never waits).
  std::optional<Guard> try_lock() { return state_.try_lock(); }
  bool poisoned() const { return state_.poisoned(); }

  // The right to make one Google account transition (gemini_login.h), ranked before
  // this lock: taken at once or refused (try_google_turn), or within at most `limit`
  // (google_turn_within). Never held across a sign-in run.
  using GoogleTurn = quillo_core::util::Reservation<quillo_core::util::LockRank::GoogleTransition>::Held;
  std::optional<GoogleTurn> try_google_turn() { return google_transition_.try_take(); }
  std::optional<GoogleTurn> google_turn_within(std::chrono::milliseconds limit) {
    return google_transition_.take_within(limit);
  }

  // Ends the conversation turn that `session_id` holds: removes its entry from the
  // turn-lock map, which closes the lock file. Nothing held is fine. It only
  // removes, so it runs on a poisoned lock too. Never throws.
  void release_turn(const std::string& session_id) noexcept;

  const LoginLimits& login_limits() const { return login_limits_; }

 private:
  const LoginLimits login_limits_{};
  Lock state_;
  quillo_core::util::Reservation<quillo_core::util::LockRank::GoogleTransition> google_transition_;
};

// The agent-runtime lock; throws AppLockPoisoned when it is poisoned.
AgentRuntime::Guard lock_agent_state(AgentRuntime& runtime);

}  // namespace quillo_app

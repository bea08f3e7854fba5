/*
 * Holds the runtime's basic steps: taking the lock, ending turns, emptying slots when the vault
 * changes or the program exits, and entering sign-in and request-token decisions. Each step
 * changes the state under the lock and hands back what it removed, so the caller can do the slow
 * stopping afterwards. Steps that start something refuse a poisoned lock, while those that only
 * remove go on regardless.
 */
#include "app/agents/agent_runtime.h"

#include <fcntl.h>

#include "app/agents/api_keys.h"
#include "app/agents/gemini_login.h"

namespace quillo_app {

using quillo_core::util::Outcome;

AgentRuntimeHandle new_agent_runtime() { return std::make_shared<AgentRuntime>(); }

// The lock is held for as long as the returned guard lives; used as a temporary, it lasts to the
// end of that full expression.
AgentRuntime::Guard AgentRuntime::checked_lock() {
  auto guard = state_.lock();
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

std::vector<PiSlot> AgentRuntime::take_pi_slots(const std::function<bool(const PiSlot&)>& which) {
  std::vector<PiSlot> taken;
  auto s = state_.lock();
  for (auto it = s->pi_slots.begin(); it != s->pi_slots.end();) {
    // The predicate runs under the lock, so it must not call back into methods that take it.
    if (which(it->second)) {
      taken.push_back(std::move(it->second));
      it = s->pi_slots.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

AgentRuntime::Leaving AgentRuntime::install_vault(const std::function<void()>& install) {
  // Declared before the guard, so if install throws, the lock is released before the removed
  // records are destroyed.
  Leaving leaving;
  auto s = state_.lock();
  for (std::size_t slot : {kAccountHostSlot, kApiKeyHostSlot}) {
    if (auto host = take_host(*s, slot)) leaving.hosts.push_back(std::move(host));
  }
  // Exchanging with an empty map leaves the state definitely empty, which a plain move would not
  // promise.
  leaving.pi_slots = std::exchange(s->pi_slots, {});
  leaving.turns = std::exchange(s->turn_locks, {});
  install();
  return leaving;
}

AgentRuntime::Leaving AgentRuntime::take_for_exit() {
  Leaving leaving;
  auto s = state_.lock();
  for (std::size_t slot : {kAccountHostSlot, kApiKeyHostSlot}) {
    if (auto host = take_host(*s, slot)) leaving.hosts.push_back(std::move(host));
  }
  leaving.pi_slots = std::exchange(s->pi_slots, {});
  return leaving;
}

Outcome<std::shared_ptr<CancelToken>> AgentRuntime::reserve_google_sign_in() {
  using Result = Outcome<std::shared_ptr<CancelToken>>;
  auto s = state_.lock();
  if (s.poisoned()) return Result::fail(std::string(kAppLockPoisoned));
  return Result::ok(reserve_gemini_pending(*s));
}

void AgentRuntime::give_up_google_sign_in(const std::shared_ptr<CancelToken>& reserved) {
  auto s = state_.lock();
  GeminiPending& pending = s->gemini_pending;
  // Compares token identity: if reservation A was replaced by B, giving up A leaves B pending and
  // the cached status intact.
  if (pending.pending_cancel != reserved) return;
  pending.pending_cancel.reset();
  invalidate_status(*s);
}

Outcome<std::optional<std::uint64_t>> AgentRuntime::request_google_sign_in_cancel() {
  using Result = Outcome<std::optional<std::uint64_t>>;
  auto s = state_.lock();
  if (s.poisoned()) return Result::fail(std::string(kAppLockPoisoned));
  return Result::ok(request_gemini_login_cancel(*s));
}

Outcome<void> AgentRuntime::begin_google_sign_out() {
  auto s = state_.lock();
  if (s.poisoned()) return Outcome<void>::fail(std::string(kAppLockPoisoned));
  // The qualification is needed because the member of the same name would otherwise hide the free
  // function.
  quillo_app::begin_google_sign_out(*s);
  return Outcome<void>::ok();
}

Outcome<AgentRuntime::ClaudeAnswer> AgentRuntime::claude_answer() {
  using Result = Outcome<ClaudeAnswer>;
  auto s = state_.lock();
  if (s.poisoned()) return Result::fail(std::string(kAppLockPoisoned));
  ClaudeAnswer answer;
  if (auto& login = s->claude_login) {
    answer.signing_in = true;
    answer.asking = login->input.get() >= 0;
    // The duplicate stays usable after the lock is released, even if the sign-in closes its own
    // descriptor meanwhile. It is close-on-exec, so programs started later do not inherit it.
    if (answer.asking) answer.input = quillo_core::util::UniqueFd(::fcntl(login->input.get(), F_DUPFD_CLOEXEC, 0));
  }
  return Result::ok(std::move(answer));
}

std::shared_ptr<CancelToken> AgentRuntime::reserve_request_token(const std::string& session_id) {
  return reserve_session(*checked_lock(), session_id);
}

void AgentRuntime::release_request_token(const std::string& session_id,
                                         const std::shared_ptr<CancelToken>& token) noexcept {
  // Erasing under the lock cannot throw; a token still held elsewhere stays alive.
  release_session(*state_.lock(), session_id, token);
}

}  // namespace quillo_app

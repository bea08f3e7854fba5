/*
 * Runs Google account sign-in on a detached worker and stops Google's running work, marking each
 * attempt, reservation and stop with a generation number. A reservation becomes a started attempt
 * only after earlier work has been stopped and a new connection prepared; the worker then settles
 * the outcome. The shared pending record and login entry are guarded by the agent-runtime lock,
 * while the control run and the waits happen outside it. Taking a newer generation makes older
 * ones stale, so a late worker reports nothing.
 */
#include "app/agents/gemini_login.h"

#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/agents/sign_in.h"
#include "core/config/config_dir.h"
#include "core/sidecar/sidecar.h"
#include "core/util/json.h"

namespace quillo_app {

namespace gemini = quillo_core::gemini_account;
using quillo_core::util::Outcome;
using Done = Outcome<void>;

namespace {

using Tokens = std::map<std::uint64_t, std::shared_ptr<CancelToken>>;

Outcome<gemini::AccountStore> account_store() {
  auto config = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(config);
  return Outcome<gemini::AccountStore>::ok(gemini::AccountStore(*config));
}

// Both numbers must match, because a cancel request moves the pending generation on while the
// login entry stays: with the entry at 7 and pending at 8, attempt 7 is no longer current.
bool current_attempt(const AgentRuntimeState& agents, std::uint64_t generation) {
  return agents.gemini_pending.generation == generation && agents.gemini_login &&
         agents.gemini_login->generation == generation;
}

// The worker of one started attempt: the run, then its outcome, reported only while
// the attempt is still the current one.
void run_sign_in(std::shared_ptr<AppHandle> app, AgentRuntimeHandle state, gemini::ControlRuntime runtime,
                 std::filesystem::path home, gemini::AccountStore store, gemini::Connection connection,
                 std::optional<std::string> project, std::shared_ptr<CancelToken> token,
                 std::uint64_t generation) {
  // 1. The run; each progress line speaks while the attempt is current.
  auto progress = [&] {
    state->speak_for_google_sign_in(generation, [&] { emit_auth(*app, "auth_progress", kGoogleSignInProgress); });
  };
  std::optional<std::string_view> project_view;
  if (project) project_view = *project;
  auto ran = gemini::run_control(runtime, gemini::ControlMode::Login, home, project_view, token,
                                 state->login_limits().gemini.run, progress);

  // 2-8. The outcome, with the store's file work, under the lock.
  state->settle_google_sign_in(generation, [&] {
    Done outcome = Done::ok();
    if (!ran) {
      outcome = Done::fail(ran.error);
    } else if (token->is_cancelled()) {
      // A run that succeeded but was cancelled meanwhile still counts as cancelled, so its
      // connection is not activated.
      outcome = Done::fail(kGoogleSignInCancelled);
    } else {
      outcome = store.activate(connection);
    }
    if (outcome) {
      emit_auth(*app, "auth_done", std::string(gemini::kGoogleAccountProvider));
      return false;
    }
    std::string message = outcome.error;
    bool busy = false;
    // A failed attempt should leave no credentials; if clearing them fails, that error is the one
    // shown and the true result keeps the account marked busy.
    if (auto cleared = store.clear_epoch_credentials(connection); !cleared) {
      busy = true;
      message = cleared.error;
    }
    emit_auth(*app, "auth_error", message);
    return busy;
  });
}

}  // namespace

// The check and `speak` share one hold of the lock, so no cancel or newer attempt can come between
// them and progress cannot follow the message that ended the attempt.
void AgentRuntime::speak_for_google_sign_in(std::uint64_t generation, const std::function<void()>& speak) {
  auto s = state_.lock();
  if (s.poisoned() || !current_attempt(*s, generation)) return;
  speak();
}

// Removes the attempt before `settle` runs, then takes its result as the new busy flag. A stale
// attempt returns false without calling `settle`, so a superseded worker neither activates nor
// clears anything; that is left to the stop that took its login.
bool AgentRuntime::settle_google_sign_in(std::uint64_t generation, const std::function<bool()>& settle) {
  auto s = state_.lock();
  if (s.poisoned() || !current_attempt(*s, generation)) return false;
  AgentRuntimeState& agents = *s;
  agents.gemini_login.reset();
  agents.gemini_pending.busy = false;
  invalidate_status(agents);
  agents.gemini_pending.busy = settle();
  return true;
}

Outcome<std::uint64_t> AgentRuntime::google_generation() {
  auto s = state_.lock();
  if (s.poisoned()) return Outcome<std::uint64_t>::fail(std::string(kAppLockPoisoned));
  return Outcome<std::uint64_t>::ok(s->gemini_pending.generation);
}

Outcome<AgentRuntime::GoogleAttempt> AgentRuntime::begin_google_sign_in(const std::shared_ptr<CancelToken>& reserved,
                                                                        std::uint64_t seen, GeminiLogin login) {
  using Result = Outcome<GoogleAttempt>;
  auto s = state_.lock();
  if (s.poisoned()) return Result::fail(std::string(kAppLockPoisoned));
  AgentRuntimeState& agents = *s;
  GeminiPending& pending = agents.gemini_pending;
  // The token is compared by identity: a newer reservation has put its own in place, and a cancel
  // request has emptied the field.
  if (reserved->is_cancelled() || pending.pending_cancel != reserved) {
    finish_gemini_pending_cancel(agents, seen);
    return Result::fail(kGoogleSignInCancelled);
  }
  pending.pending_cancel.reset();
  GoogleAttempt attempt;
  if (agents.claude_login) {
    attempt.claude.emplace(std::move(*agents.claude_login));
    agents.claude_login.reset();
  }
  attempt.account_host = agents.host_slots[kAccountHostSlot];
  pending.generation = login.generation;
  pending.busy = true;
  agents.gemini_login = std::move(login);
  invalidate_status(agents);
  return Result::ok(std::move(attempt));
}

std::optional<AgentRuntime::GoogleStopping> AgentRuntime::begin_google_stop(bool stop_all, bool check_generation,
                                                                            std::uint64_t generation) {
  auto s = state_.lock();
  AgentRuntimeState& agents = *s;
  if (check_generation && agents.gemini_pending.generation != generation) return std::nullopt;
  if (!stop_all && !agents.gemini_login) return std::nullopt;
  GoogleStopping stopping;
  stopping.generation = rising_generation::take();
  // The new number is set before the lock is released, so the worker of the login taken out below
  // can no longer settle.
  agents.gemini_pending.generation = stopping.generation;
  agents.gemini_pending.busy = true;
  stopping.login = std::move(agents.gemini_login);
  agents.gemini_login.reset();
  if (stop_all) {
    stopping.operations = std::exchange(agents.gemini_cancels, {});
    stopping.host = take_host(agents, kGoogleHostSlot);
  }
  invalidate_status(agents);
  return stopping;
}

// Makes the unfinished runs findable for the next stop. The generation is left as it is, so a
// login put back with 7 while pending says 9 can be waited for again but cannot settle, and busy
// is not cleared.
void AgentRuntime::put_back_google_stop(GoogleStopping stopping) {
  auto s = state_.lock();
  AgentRuntimeState& agents = *s;
  if (stopping.login) agents.gemini_login = std::move(stopping.login);
  for (auto& [number, token] : stopping.operations) agents.gemini_cancels[number] = std::move(token);
  invalidate_status(agents);
}

void AgentRuntime::end_google_stop(std::uint64_t stop_generation, bool final_busy,
                                   const std::function<void()>& announce) {
  auto s = state_.lock();
  AgentRuntimeState& agents = *s;
  // A reservation made during the wait has its own generation and owns the busy flag, so this stop
  // must neither change it nor announce anything.
  if (agents.gemini_pending.generation != stop_generation) return;
  agents.gemini_pending.busy = final_busy;
  invalidate_status(agents);
  announce();
}

// Answers true while a reservation or login remains under this generation. With neither left, as
// when the request already cancelled a bare reservation, there is nothing to wait for and busy is
// cleared here.
bool AgentRuntime::google_cancel_needs_stop(std::uint64_t generation) {
  auto s = state_.lock();
  AgentRuntimeState& agents = *s;
  if (agents.gemini_pending.generation != generation) return false;
  if (agents.gemini_pending.pending_cancel || agents.gemini_login) return true;
  agents.gemini_pending.busy = false;
  invalidate_status(agents);
  return false;
}

std::optional<std::uint64_t> AgentRuntime::ask_google_sign_in_to_stop() {
  // The temporary guard lives until the full expression ends, so the whole request runs under the
  // lock.
  return request_gemini_login_cancel(*state_.lock());
}

namespace gemini_transition {

std::optional<Turn> take_turn(AgentRuntime& state) { return state.google_turn_within(state.login_limits().gemini.turn_wait); }

}  // namespace gemini_transition

// The caller must hold the agent-runtime lock. Earlier attempts are only signalled here; the old
// login entry stays until start_gemini_login stops it. The returned token later shows
// begin_google_sign_in that this reservation is still the latest.
std::shared_ptr<CancelToken> reserve_gemini_pending(AgentRuntimeState& agents) {
  GeminiPending& pending = agents.gemini_pending;
  if (pending.pending_cancel) std::exchange(pending.pending_cancel, nullptr)->cancel();
  if (agents.gemini_login) agents.gemini_login->cancel->cancel();
  pending.generation = rising_generation::take();
  pending.busy = true;
  pending.pending_cancel = std::make_shared<CancelToken>();
  invalidate_status(agents);
  return pending.pending_cancel;
}

Done start_gemini_login(const std::shared_ptr<AppHandle>& app, const AgentRuntimeHandle& state,
                        const std::optional<std::string>& project, const std::shared_ptr<CancelToken>& reserved,
                        const gemini::ControlRuntime& runtime) {
  // 1, 2.
  if (reserved->is_cancelled()) return Done::fail(kGoogleSignInCancelled);
  std::optional<std::string_view> typed;
  if (project) typed = *project;
  // Checked before anything is disconnected, so a project that is refused does not cost the user
  // the existing connection.
  auto normalised = gemini::validate_project(typed);
  QUILLO_TRY(normalised);
  auto store = account_store();
  QUILLO_TRY(store);

  // 3-5. Everything Google still running stops first.
  auto turn = gemini_transition::take_turn(*state);
  if (!turn) return Done::fail(kGoogleBusy);
  if (reserved->is_cancelled()) return Done::fail(kGoogleSignInCancelled);
  // Busy is kept, since the sign-in follows at once, and without an app the stopped attempt is not
  // announced.
  if (auto stopped = stop_gemini(*turn, state, nullptr, true, true, false, 0); !stopped) return stopped;

  // 6.
  auto generation_now = state->google_generation();
  QUILLO_TRY(generation_now);
  // Read after the stop, which took a number of its own; begin_google_sign_in uses it to clear
  // busy only if nothing newer has come.
  const std::uint64_t seen = *generation_now;

  // 7. A new connection in place of every earlier one.
  if (auto cleared = store->disconnect(); !cleared) return cleared;
  std::optional<std::string_view> normalised_view;
  if (*normalised) normalised_view = **normalised;
  auto connection = store->prepare(normalised_view);
  QUILLO_TRY(connection);
  auto home = store->home(*connection);
  QUILLO_TRY(home);

  // 8.
  const std::uint64_t attempt = rising_generation::take();
  auto token = std::make_shared<CancelToken>();

  // 9, 10. The account host's sign-in is stopped after the agent-runtime lock.
  auto begun = state->begin_google_sign_in(reserved, seen, GeminiLogin{*connection, token, attempt});
  QUILLO_TRY(begun);
  if (begun->claude) end_claude_login(std::move(*begun->claude));
  if (begun->account_host) {
    try {
      begun->account_host->call("auth.cancel", quillo_core::util::json::object());
    } catch (const std::exception&) {
      // The host's own trouble shows at its next request.
    }
  }

  try {
    // The thread gets copies of its arguments, so the worker does not depend on this call's locals
    // once it is detached.
    std::thread(run_sign_in, app, state, runtime, *home, *store, *connection, *normalised, token, attempt).detach();
  } catch (const std::system_error&) {
    // Without its worker nothing would end the attempt: it is stopped at once, its
    // run marked ended as it never began.
    { CancelToken::Completion never_ran(token); }
    if (auto stopped = stop_gemini(*turn, state, nullptr, false, false, true, attempt); !stopped) {
      return stopped;
    }
    return Done::fail("Google sign-in could not be started.");
  }
  return Done::ok();
}

Done stop_gemini(const gemini_transition::Turn&, const AgentRuntimeHandle& state, AppHandle* app, bool stop_all,
                 bool final_busy, bool check_generation, std::uint64_t generation) {
  // 1-4. Everything running is taken out and superseded.
  std::optional<AgentRuntime::GoogleStopping> stopping = state->begin_google_stop(stop_all, check_generation, generation);
  if (!stopping) return Done::ok();
  const std::uint64_t stop_generation = stopping->generation;
  std::optional<GeminiLogin>& login = stopping->login;
  Tokens& operations = stopping->operations;
  std::shared_ptr<quillo_core::sidecar::Sidecar>& host = stopping->host;

  // 5, 6. Everything is told to stop; the Google host goes now.
  if (login) login->cancel->cancel();
  // All are cancelled before the first wait, so they can wind down together.
  for (auto& [number, token] : operations) token->cancel();
  if (host) {
    host->revoke_all_scopes();
    host->shutdown();
  }

  // 7, 8. Each run gets its time to end; one that does not is put back for a later stop.
  const auto wait = state->login_limits().gemini.stop_wait;
  bool ended = true;
  // The wait stands left of &&, so one run that times out does not keep the others from being
  // waited for. The waits come one after another: three operations and a login can take up to four
  // times `wait`.
  for (auto& [number, token] : operations) ended = token->cancel_and_wait(wait) && ended;
  if (login) ended = login->cancel->cancel_and_wait(wait) && ended;
  if (!ended) {
    state->put_back_google_stop(std::move(*stopping));
    return Done::fail(gemini::kStillStopping);
  }

  // 9. The stopped sign-in leaves no credentials.
  if (login) {
    auto store = account_store();
    QUILLO_TRY(store);
    if (auto cleared = store->clear_epoch_credentials(login->connection); !cleared) return cleared;
  }

  // 10.
  const bool stopped_sign_in = login.has_value();
  state->end_google_stop(stop_generation, final_busy, [&] {
    if (app && stopped_sign_in) emit_auth(*app, "auth_error", kGoogleSignInCancelled);
  });
  return Done::ok();
}

// Only signals: it waits for nothing and leaves the login entry for a later stop. The caller holds
// the lock, and passes the returned generation to cancel_gemini_login_generation to finish the
// cancel.
std::optional<std::uint64_t> request_gemini_login_cancel(AgentRuntimeState& agents) {
  GeminiPending& pending = agents.gemini_pending;
  if (!pending.pending_cancel && !agents.gemini_login) return std::nullopt;
  if (pending.pending_cancel) std::exchange(pending.pending_cancel, nullptr)->cancel();
  if (agents.gemini_login) agents.gemini_login->cancel->cancel();
  pending.generation = rising_generation::take();
  invalidate_status(agents);
  return pending.generation;
}

void finish_gemini_pending_cancel(AgentRuntimeState& agents, std::uint64_t generation) {
  GeminiPending& pending = agents.gemini_pending;
  // The busy flag belongs to the current generation, and a live reservation or login still needs
  // it.
  if (pending.generation != generation || pending.pending_cancel || agents.gemini_login) return;
  pending.busy = false;
  invalidate_status(agents);
}

Done cancel_gemini_login_generation(const AgentRuntimeHandle& state, AppHandle* app, std::uint64_t generation) {
  auto turn = gemini_transition::take_turn(*state);
  if (!turn) return Done::fail(kGoogleBusy);
  if (!state->google_cancel_needs_stop(generation)) return Done::ok();
  return stop_gemini(*turn, state, app, false, false, true, generation);
}

Done cancel_gemini_operations(const AgentRuntimeHandle& state, AppHandle* app, GoogleStop stop) {
  // Signalled before the turn is asked for, because a start_gemini_login holding the turn checks
  // its reservation and can give up sooner.
  std::optional<std::uint64_t> generation = state->ask_google_sign_in_to_stop();
  if (stop != GoogleStop::SignIn) {
    // All only tries for the turn and reports busy when it gets none; the other kind waits for it
    // up to the configured limit.
    auto turn = stop == GoogleStop::All ? state->try_google_turn() : gemini_transition::take_turn(*state);
    if (!turn) return Done::fail(kGoogleBusy);
    return stop_gemini(*turn, state, app, true, false, false, 0);
  }
  if (generation) return cancel_gemini_login_generation(state, app, *generation);
  return Done::ok();
}

}  // namespace quillo_app

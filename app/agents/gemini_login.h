#pragma once
// The Google account's transitions: a sign-in reserved, started, finished, superseded
// or cancelled, and the stop every other Google transition relies on (cancel what
// runs, wait for it, remove the credentials of an unfinished sign-in, then let the
// next transition go on).
//
// The Google fields of the agent runtime (AgentRuntimeState: gemini_login,
// gemini_pending, gemini_cancels) change only in AgentRuntime's methods, under the
// agent-runtime lock, and each change clears the account-status cache. Every transition either holds the
// Google turn (gemini_transition::take_turn) or checks the Google generation under
// the agent-runtime lock, so a superseded attempt can neither speak, write nor clear
// anything, and at most one attempt writes active.json. The turn is a reservation
// ranked before the agent-runtime lock (LockRank::GoogleTransition), not a lock to
// queue on: the transition that holds it waits for stopped runs, shuts the Google
// host down and writes the account store, and one that comes meanwhile is refused
// (the window's thread) or waits a bounded time (a worker, the exit). The agent-runtime lock is
// never held across a runtime run, a wait for one, or an agent host's shutdown.
//
// Progress reaches the front end as "provider-auth" stream events (emit_auth).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/agents/agent_runtime.h"
#include "app/bridge/app_handle.h"
#include "core/gemini_account/account_store.h"
#include "core/gemini_account/control_runtime.h"
#include "core/util/outcome.h"

namespace quillo_app {

inline constexpr const char* kGoogleSignInCancelled = "Google sign-in cancelled.";
inline constexpr const char* kGoogleSignInProgress = "Complete Google sign-in in your browser, then return to Quillo.";
inline constexpr const char* kGoogleBusy = "Google is connecting or stopping. Retry when it finishes.";
inline constexpr const char* kGoogleChanged = "Google account changed. Choose the connection again.";

namespace gemini_transition {
// The right to make one Google account transition: the start of a sign-in, its
// cancellation, the waiting stop and sign-out. Given back when destroyed. It spans
// runtime stops, never a sign-in run. A transition that comes while another holds it
// is refused with kGoogleBusy: on the window's thread at once (cancel_gemini_operations
// with GoogleStop::All), elsewhere after at most the limits' turn_wait (take_turn).
using Turn = AgentRuntime::GoogleTurn;

// The Google turn for a transition on a worker thread, waiting at most the runtime's
// login_limits().gemini.turn_wait for the transition under way to end; the wait holds
// no lock, and the caller holds none either. None when that transition held it all
// that time.
std::optional<Turn> take_turn(AgentRuntime& state);
}  // namespace gemini_transition

// Reserves a sign-in, on the records AgentRuntime::reserve_google_sign_in holds under
// the agent-runtime lock: an older reservation gives up, a running attempt's run is
// cancelled (its record stays), the generation moves on and busy is set. Gives the
// reservation's token, which is now the pending one; the reservation's start and
// every cancel of it go through that token.
std::shared_ptr<CancelToken> reserve_gemini_pending(AgentRuntimeState& agents);

// Starts the reserved sign-in: stops everything Google still running, replaces the
// store's connection by a new one and starts the worker that runs the sign-in. Gives
// nothing once the worker runs (the outcome arrives as events), or the error: among
// them kGoogleSignInCancelled when the reservation (`reserved`) was cancelled or replaced.
quillo_core::util::Outcome<void> start_gemini_login(const std::shared_ptr<AppHandle>& app,
                                                    const AgentRuntimeHandle& state,
                                                    const std::optional<std::string>& project,
                                                    const std::shared_ptr<CancelToken>& reserved,
                                                    const quillo_core::gemini_account::ControlRuntime& runtime);

// The stop; the caller holds the Google turn (`turn`). With `check_generation` it
// does nothing once the Google generation moved from `generation`; without
// `stop_all` it does nothing without a sign-in record. Otherwise it supersedes every
// running attempt, cancels and waits for the sign-in run (and with `stop_all` every
// Google operation and the Google agent host), clears the stopped sign-in's
// credentials and sets busy to `final_busy`. With `app`, a stopped sign-in reports
// kGoogleSignInCancelled. A run that does not end in time is put back, busy stays set
// and it fails with kStillStopping.
quillo_core::util::Outcome<void> stop_gemini(const gemini_transition::Turn& turn, const AgentRuntimeHandle& state,
                                             AppHandle* app, bool stop_all, bool final_busy, bool check_generation,
                                             std::uint64_t generation);

// Asks a reserved or running sign-in to give up, on the records that
// AgentRuntime::request_google_sign_in_cancel or ask_google_sign_in_to_stop holds
// under the agent-runtime lock: the pending token is cancelled and removed, a running
// attempt's run cancelled, and the new Google generation given; none when nothing was
// pending or running. Busy is kept.
std::optional<std::uint64_t> request_gemini_login_cancel(AgentRuntimeState& agents);

// Clears busy when `generation` is still the Google generation and nothing is
// reserved or running, on the records AgentRuntime::begin_google_sign_in holds under
// the agent-runtime lock.
void finish_gemini_pending_cancel(AgentRuntimeState& agents, std::uint64_t generation);

// Finishes the cancellation that request_gemini_login_cancel began under `generation`.
quillo_core::util::Outcome<void> cancel_gemini_login_generation(const AgentRuntimeHandle& state, AppHandle* app,
                                                                std::uint64_t generation);

// Cancels a reserved or running sign-in. Beyond GoogleStop::SignIn it stops every
// Google activity (sign-in, catalog runs, the Google agent host) and waits for it.
// GoogleStop::All runs on the window's thread (opening a vault), so it never waits for
// the Google turn: while another transition holds it, the stop is refused with
// kGoogleBusy once the sign-in was asked to give up. GoogleStop::AllAtExit and
// GoogleStop::SignIn take the turn as a worker does (take_turn). The caller holds no
// lock.
quillo_core::util::Outcome<void> cancel_gemini_operations(const AgentRuntimeHandle& state, AppHandle* app,
                                                          GoogleStop stop);

}  // namespace quillo_app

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
// The state is private: every change of it is a named method below, a decision under
// the lock that returns what the caller then does without it, and every read a caller
// needs is a query that returns a copy. The methods are defined beside the feature
// they serve (host_prompt.cpp, pi_prompt.cpp, gemini_login.cpp, ...).
//
// A holder that fails (throws) while holding the lock marks it poisoned. Steps that
// only read or remove go on all the same; the others refuse it (AppLockPoisoned, or
// a failed Outcome, whose text is kAppLockPoisoned), so a request never goes on from a
// half-changed state. A refusal under the lock is returned as a value, so an ordinary
// refusal never poisons the lock.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/agents/agent_state.h"
#include "app/agents/extension_runner.h"
#include "app/agents/login_limits.h"
#include "app/bridge/services.h"
#include "core/documents/document_service.h"
#include "core/util/guarded.h"
#include "core/util/outcome.h"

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

struct PromptRequest;   // app/agents/prompt_request.h
struct PiReservation;   // app/agents/pi_prompt.cpp
struct HostReservation; // app/agents/host_prompt.cpp

class AgentRuntime {
 public:
  AgentRuntime() = default;
  // With the sign-ins' time limits `limits` (tests shorten them).
  explicit AgentRuntime(const LoginLimits& limits) : login_limits_(limits) {}

  using Lock = quillo_core::util::Guarded<AgentRuntimeState, quillo_core::util::LockRank::AgentRuntime>;
  using Guard = Lock::Guard;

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

  // ---- The agent processes' leaving ---------------------------------------------

  // What leaves the agent runtime when the vault changes or the program exits: the
  // caller stops the hosts and coding agents outside the lock; dropping `turns` closes
  // their lock files.
  struct Leaving {
    std::vector<std::shared_ptr<quillo_core::sidecar::Sidecar>> hosts;
    std::map<std::string, PiSlot> pi_slots;
    std::map<std::string, TurnLock> turns;
  };
  // Installs another vault (`install`, run under the lock) in the same step as the
  // account and API-key hosts, the coding agents and the conversation turns of the
  // previous one leave, so a decision under the lock sees the vault change with them
  // gone. Runs on a poisoned lock too.
  Leaving install_vault(const std::function<void()>& install);
  // At the exit: the account and API-key hosts and the coding agents (the turns stay
  // until the process ends). Runs on a poisoned lock too: they must end either way.
  Leaving take_for_exit();

  // ---- Sign-ins -------------------------------------------------------------------

  // Reserves a Google sign-in (reserve_gemini_pending, app/agents/gemini_login.h): the
  // reservation's token, or kAppLockPoisoned.
  quillo_core::util::Outcome<std::shared_ptr<CancelToken>> reserve_google_sign_in();
  // Gives up the reservation `reserved` whose start failed, when it is still the
  // pending one (the account status is computed again).
  void give_up_google_sign_in(const std::shared_ptr<CancelToken>& reserved);
  // Asks a reserved or running Google sign-in to give up (request_gemini_login_cancel):
  // the new Google generation, none when nothing was pending; kAppLockPoisoned.
  quillo_core::util::Outcome<std::optional<std::uint64_t>> request_google_sign_in_cancel();
  // Marks the Google account as signing out (begin_google_sign_out,
  // app/agents/api_keys.h); kAppLockPoisoned.
  quillo_core::util::Outcome<void> begin_google_sign_out();

  // Where an answer to the Claude sign-in goes: whether one is in progress, whether
  // it asks for input, and a copy of its input (written without the lock; empty when
  // the copy could not be made).
  struct ClaudeAnswer {
    bool signing_in = false;
    bool asking = false;
    quillo_core::util::UniqueFd input;
  };
  quillo_core::util::Outcome<ClaudeAnswer> claude_answer();

  // ---- Cancelling a request (app/agents/cancel.cpp) ---------------------------------
  // Each throws AppLockPoisoned on a poisoned lock.

  using HostSlots = std::array<std::shared_ptr<quillo_core::sidecar::Sidecar>, 3>;
  // Cancels the request of `session_id` (cancel_session) and gives the hosts of the
  // slots, to be told without the lock.
  HostSlots cancel_request(const std::string& session_id);
  // Takes out of their slots the hosts of `told` that refused the cancel (`refused`),
  // each while its slot still holds it; the caller shuts them down.
  HostSlots take_refusing_hosts(const HostSlots& told, const std::array<bool, 3>& refused);
  // The coding agent serving `session_id` on cancel: its slot loses its fixed grants;
  // the slot is taken out (`out`) when it has no engine or the session holds a turn,
  // otherwise its engine and key are given, to be aborted without the lock.
  struct PiStop {
    std::optional<PiSlot> out;
    std::shared_ptr<quillo_core::pi_rpc::PiEngine> engine;
    std::string key;
  };
  PiStop stop_pi_session(const std::string& session_id);
  // Takes the slot `key` out while it still runs `engine`; also on a poisoned lock.
  std::optional<PiSlot> take_pi_slot(const std::string& key, const std::shared_ptr<quillo_core::pi_rpc::PiEngine>& engine);

  // ---- The stream relay (app/agents/stream_relay.cpp) --------------------------------
  // A relay must not stop: these run on a poisoned lock too, and only read or remove.

  // Whether sign-in progress may reach the front end now: not while a Google sign-in
  // is reserved or running. A passing `done` (auth_done) drops the account status.
  bool passes_sign_in_event(bool done);
  // Takes out the coding agents serving `session_id`, whose request ended.
  std::vector<PiSlot> take_session_pi_slots(const std::string& session_id);

  // ---- A request's cancellation token (app/agents/request_entry.cpp) ---------------

  // The token of the request of `session_id` (reserve_session): none when a cancel came
  // first, whose mark is then taken. Throws AppLockPoisoned.
  std::shared_ptr<CancelToken> reserve_request_token(const std::string& session_id);
  // Lets go of the token of an ended request (release_session); also on a poisoned lock.
  void release_request_token(const std::string& session_id, const std::shared_ptr<CancelToken>& token) noexcept;

  // ---- The account-status cache (app/agents/account_status.cpp) ----------------------
  // Each throws AppLockPoisoned.

  // The cached statuses when not `force`d and no older than `max_age`; otherwise none,
  // and `generation` is the status generation a new computation starts under.
  std::optional<std::vector<ProviderStatusDto>> cached_status(bool force, std::chrono::seconds max_age,
                                                              std::uint64_t& generation);
  // Keeps `statuses` as the cache when no clearing came since `generation` was read.
  void cache_status(std::uint64_t generation, const std::vector<ProviderStatusDto>& statuses);
  // Whether the cached status of `provider` says an account check found it signed out.
  bool known_signed_out(std::string_view provider);
  // Whether Google is connecting or stopping.
  bool google_busy();

  // ---- Keys and sign-outs (app/agents/api_keys.cpp) ---------------------------------
  // Each fails with kAppLockPoisoned on a poisoned lock.

  // Drops the cached account status (invalidate_status).
  quillo_core::util::Outcome<void> drop_account_status();
  // Gives up a reserved Google sign-in that has not started (its token is cancelled).
  quillo_core::util::Outcome<void> give_up_google_reservation();
  // Ends a Google sign-out whose connection is gone: Google is no longer busy.
  quillo_core::util::Outcome<void> end_google_sign_out();

  // ---- Google catalog runs (app/agents/model_catalogs.cpp) ---------------------------

  // Registers a run (its `token` under `number`) unless Google is connecting or
  // stopping (kGoogleBusy): `check` reads the account store under the lock, so no
  // transition comes between, and its refusal is the answer. Gives the Google
  // generation the run is checked against. Throws AppLockPoisoned.
  quillo_core::util::Outcome<std::uint64_t> begin_google_run(std::uint64_t number, std::shared_ptr<CancelToken> token,
                                                             const std::function<quillo_core::util::Outcome<void>()>& check);
  // Removes the run `number`; whether Google is still as at `generation` (neither busy
  // nor moved on) and `same` (the account store read again under the lock) says the
  // account is the run's; its refusal is the answer. Throws AppLockPoisoned.
  quillo_core::util::Outcome<bool> end_google_run(std::uint64_t number, std::uint64_t generation,
                                                  const std::function<quillo_core::util::Outcome<bool>()>& same);
  // Removes the run `number` on any other way out; also on a poisoned lock.
  void forget_google_run(std::uint64_t number) noexcept;

  // ---- The Claude sign-in (app/agents/sign_in.cpp) ----------------------------------
  // An attempt is known by its generation; what follows does nothing for an attempt
  // that is no longer the current one, or on a poisoned lock.

  // Installs the attempt of `child` (its input `input`) under a new generation, given
  // in `generation`; the record it replaces is given back, for the caller to end.
  // kAppLockPoisoned (the child is dropped, which kills it).
  quillo_core::util::Outcome<std::optional<ClaudeLogin>> install_claude_sign_in(quillo_core::util::OwnedChild child,
                                                                                quillo_core::util::UniqueFd input,
                                                                                std::uint64_t& generation);
  // Whether `generation` is the current attempt.
  bool claude_sign_in_current(std::uint64_t generation);
  // Runs `speak` under the lock while `generation` is the current attempt, so nothing
  // is said for an attempt once it ended.
  void speak_for_claude_sign_in(std::uint64_t generation, const std::function<void()>& speak);
  // How the attempt's child is seen by a poll: the child was reaped here (Exited).
  enum class ClaudeChild { Running, Exited, Gone, Superseded };
  ClaudeChild poll_claude_sign_in(std::uint64_t generation);
  // Ends the attempt `generation` (all: whichever is current): takes its record out,
  // drops the account status and runs `announce` under the lock. None when there is no
  // such attempt.
  std::optional<ClaudeLogin> finish_claude_sign_in(std::optional<std::uint64_t> generation,
                                                   const std::function<void()>& announce);

  // ---- The Google transitions (app/agents/gemini_login.cpp) --------------------------
  // The Google fields change only here, and each change drops the account status.

  // Runs `speak` under the lock while `generation` is the current sign-in attempt.
  void speak_for_google_sign_in(std::uint64_t generation, const std::function<void()>& speak);
  // Ends the sign-in attempt `generation` while it is the current one: its record
  // goes, and `settle` (the account store's work and the report, under the lock) says
  // whether Google stays busy. False when the attempt was superseded or the lock is
  // poisoned: whoever superseded it cleans up.
  bool settle_google_sign_in(std::uint64_t generation, const std::function<bool()>& settle);
  // The current Google generation; kAppLockPoisoned.
  quillo_core::util::Outcome<std::uint64_t> google_generation();
  // Starts the reserved sign-in `reserved` as the attempt `login`: refused with
  // kGoogleSignInCancelled (busy cleared when `seen` is still the generation) when the
  // reservation was cancelled or replaced; kAppLockPoisoned. Gives what the caller
  // stops without the lock: the Claude sign-in's record and the account host, whose
  // sign-in is cancelled.
  struct GoogleAttempt {
    std::optional<ClaudeLogin> claude;
    std::shared_ptr<quillo_core::sidecar::Sidecar> account_host;
  };
  quillo_core::util::Outcome<GoogleAttempt> begin_google_sign_in(const std::shared_ptr<CancelToken>& reserved,
                                                                 std::uint64_t seen, GeminiLogin login);
  // A stop's first step (the caller holds the Google turn): with `check_generation`
  // nothing once the generation moved from `generation`; without `stop_all` nothing
  // without a sign-in record. Otherwise a new generation, busy, and taken out: the
  // sign-in, and with `stop_all` the catalog runs and the Google host.
  using GoogleRuns = std::map<std::uint64_t, std::shared_ptr<CancelToken>>;
  struct GoogleStopping {
    std::uint64_t generation = 0;
    std::optional<GeminiLogin> login;
    GoogleRuns operations;
    std::shared_ptr<quillo_core::sidecar::Sidecar> host;
  };
  std::optional<GoogleStopping> begin_google_stop(bool stop_all, bool check_generation, std::uint64_t generation);
  // Puts back what a stop could not end in time, for a later stop.
  void put_back_google_stop(GoogleStopping stopping);
  // A stop's last step: while its generation is still current, busy becomes
  // `final_busy` and `announce` runs under the lock.
  void end_google_stop(std::uint64_t stop_generation, bool final_busy, const std::function<void()>& announce);
  // Whether the cancel that request_gemini_login_cancel began under `generation` still
  // needs a stop: not once the generation moved, nor when nothing is reserved or
  // running any more (busy is cleared then).
  bool google_cancel_needs_stop(std::uint64_t generation);
  // request_gemini_login_cancel, also on a poisoned lock (a stop must go on).
  std::optional<std::uint64_t> ask_google_sign_in_to_stop();

  // ---- Coding-agent requests (app/agents/pi_prompt.cpp) -----------------------------
  // A request reserves under the lock, starts its process without it and installs it
  // under it again.

  // The reservation of a request for the slot `key` (pi_prompt.cpp tells the rules);
  // `open` is the open vault (null: none). Throws AppLockPoisoned.
  quillo_core::util::Outcome<PiReservation> reserve_pi(const quillo_core::documents::PinnedVault& open,
                                                       const PromptRequest& request, const std::string& key,
                                                       const std::string& signature);
  // Installs the request's process (`started`, or the reused `engine`) in the slot
  // `key` with the turn's lock, unless a cancel or another vault (`documents` no longer
  // open at the reservation's) came meanwhile. What the caller stops after the lock
  // goes into `out` (a slot replaced or given up) and stays in `started` (not
  // installed). Gives the refusal, empty when installed.
  std::string install_pi(const PiReservation& reserved, const PromptRequest& request, const std::string& key,
                         const std::shared_ptr<quillo_core::pi_rpc::PiEngine>& engine,
                         const quillo_core::documents::DocumentService& documents, TurnLock& turn,
                         std::optional<PiSlot>& started, std::optional<PiSlot>& out);
  // Whether the request holding `token` was cancelled (session_cancelled).
  bool request_cancelled(const std::string& session_id, const std::shared_ptr<CancelToken>& token);
  // Takes out the coding agents of `provider`, whose credentials changed.
  std::vector<PiSlot> take_provider_pi_slots(std::string_view provider);

  // ---- Agent-host requests (app/agents/host_prompt.cpp) ------------------------------
  // A request reserves under the lock, starts a host without it when its slot has
  // none, and installs it under the lock again.

  // The reservation of a prompt (host_prompt.cpp tells the rules): the request, and,
  // without a conversation, the slot too. `open` is the open vault (null: none);
  // `google_generation` and `google` the Google generation and the account store's
  // word read before. Throws AppLockPoisoned.
  quillo_core::util::Outcome<HostReservation> reserve_host_request(const quillo_core::documents::PinnedVault& open,
                                                                   const PromptRequest& request, std::size_t slot,
                                                                   const std::optional<std::uint64_t>& google_generation,
                                                                   const quillo_core::util::Outcome<void>& google);
  // The slot's part of a reservation: its running host, a start of it in progress to
  // await, or the slot reserved for this request's own start. Throws AppLockPoisoned.
  void reserve_host_slot(std::size_t slot, HostReservation& reserved);
  // The account slot's reservation for `open` (kNoVaultOpen when null). Throws
  // AppLockPoisoned.
  quillo_core::util::Outcome<void> reserve_account_host(const quillo_core::documents::PinnedVault& open,
                                                        HostReservation& reserved);
  // Forgets the start `start` of `slot` when the slot still names it (its starter failed).
  void forget_host_start(std::size_t slot, const std::shared_ptr<HostStart>& start);
  // Installs the host `started` in `slot` for `reserved`, unless its slot was given up
  // or the vault (`documents`) or, for Google, the Google state changed meanwhile.
  // Gives the refusal (`started`'s own when it failed), empty when installed.
  std::string install_host(std::size_t slot, const HostReservation& reserved,
                           const quillo_core::util::Outcome<std::shared_ptr<quillo_core::sidecar::Sidecar>>& started,
                           bool google, const quillo_core::documents::DocumentService& documents);
  // After the prompt went out: the turn's lock goes into the session's entry unless
  // the turn already ended; whether a cancel, a Google transition or another vault
  // came since the reservation, so the request must stop on its host.
  bool settle_host_prompt(const HostReservation& reserved, const PromptRequest& request, bool google,
                          const quillo_core::documents::DocumentService& documents, TurnLock& turn);
  // Takes `host` out of `slot` while the slot still holds it; also on a poisoned lock.
  std::shared_ptr<quillo_core::sidecar::Sidecar> take_slot_host(std::size_t slot,
                                                                const std::shared_ptr<quillo_core::sidecar::Sidecar>& host);
  // The host of `slot`, null without one. Throws AppLockPoisoned.
  std::shared_ptr<quillo_core::sidecar::Sidecar> slot_host(std::size_t slot);
  // Takes the account and API-key hosts out (their provider's credentials changed),
  // forgetting starts in progress there; also on a poisoned lock.
  HostSlots take_anthropic_hosts();

  // ---- The user's extensions (app/agents/extension_runner.h) --------------------------

  // The program's extension runner, which both runtimes reach; it has a lock of its
  // own and never takes this one.
  ExtensionRunner& extensions() { return *extension_runner_; }

  const LoginLimits& login_limits() const { return login_limits_; }

 private:
  // Tests look at and arrange the records through it (tests/support/agent_runtime_probe.h).
  friend struct AgentRuntimeProbe;

  // The agent-runtime lock; throws AppLockPoisoned when it is poisoned.
  Guard checked_lock();
  // Takes out the coding-agent slots `which` picks; also on a poisoned lock.
  std::vector<PiSlot> take_pi_slots(const std::function<bool(const PiSlot&)>& which);

  const LoginLimits login_limits_{};
  Lock state_;
  // Stopped when the runtime goes (tests), or at the program's exit.
  std::unique_ptr<ExtensionRunner> extension_runner_ = std::make_unique<ExtensionRunner>();
  quillo_core::util::Reservation<quillo_core::util::LockRank::GoogleTransition> google_transition_;
};


}  // namespace quillo_app

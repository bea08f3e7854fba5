#pragma once
// The agent runtime's records (AgentRuntimeState), kept behind the agent-runtime lock
// by AgentRuntime (app/agents/agent_runtime.h). The agent runtime owns every
// transition of the fields that hold them.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/gemini_account/account_store.h"
#include "core/gemini_account/control_runtime.h"
#include "core/util/cancel_token.h"
#include "core/pi_rpc/pi_rpc.h"
#include "core/rpc/dispatcher.h"
#include "core/sidecar/sidecar.h"
#include "core/tool_bridge/tool_bridge.h"
#include "core/util/child_process.h"
#include "core/util/fd.h"

namespace quillo_app {

// One running coding-agent process with the tool server and tool socket that serve
// it. Moved out of the slot map before it is stopped (shutdown_pi).
struct PiSlot {
  std::string session{};  // the request session the slot serves now
  std::unique_ptr<quillo_core::tool_bridge::ToolBridge> bridge{};  // dropping it removes the socket
  std::string signature{};  // spawn signature of the profile, ':', the session it started for
  std::string provider{};   // the profile's provider
  std::shared_ptr<quillo_core::pi_rpc::PiEngine> engine{};
  std::shared_ptr<quillo_core::rpc::Dispatcher> dispatcher{};  // also held by the bridge
};

// The Claude account sign-in in progress: the Claude tool's sign-in command, whose
// output and error pipes its relay threads hold. Whoever takes it out of the
// agent runtime ends the attempt (it owns the child, so no token is needed); the
// generation only tells the attempt's threads whether the record is still theirs.
struct ClaudeLogin {
  quillo_core::util::OwnedChild child;
  std::uint64_t generation = 0;      // the rising generation of this attempt
  quillo_core::util::UniqueFd input;  // the tool's standard input; empty when there is none
};

// The cancellation token of every cancellable operation of the agent runtime: an
// agent request, a Google sign-in (reserved or running), a catalog run.
using quillo_core::util::CancelToken;

// The Google account sign-in whose runtime run is in progress (app/agents/gemini_login.h).
struct GeminiLogin {
  quillo_core::gemini_account::Connection connection;  // its runtime home is where the run signs in
  std::shared_ptr<CancelToken> cancel;                  // the token of the attempt's run
  std::uint64_t generation = 0;  // the attempt's number: whether an outcome is still the current attempt's
};

// One provider's account status, as the settings show it.
struct ProviderStatusDto {
  std::string provider;
  bool key_present = false;
  bool oauth_connected = false;
  std::optional<std::string> account_detail;
  std::optional<std::string> project_id;
  // Not sent: the account's status check answered (signed in or not) rather than failed,
  // so a false oauth_connected is known, not guessed.
  bool account_checked = false;
};

// The account-status cache: when it was taken, and the statuses.
using StatusCache = std::pair<std::chrono::steady_clock::time_point, std::vector<ProviderStatusDto>>;

// Bookkeeping of the pending Google operation. The generation names the current
// Google transition: a step that read it earlier sees by it whether its transition
// is still the current one (identity; stopping goes through the tokens).
struct GeminiPending {
  std::uint64_t generation = 0;  // the current Google attempt or stop
  bool busy = false;             // Google is connecting or stopping
  // The token of the reserved sign-in that has not started yet, while there is one;
  // the reservation that holds this very token is the one that may start.
  std::shared_ptr<CancelToken> pending_cancel;
};

// A held conversation turn: the open lock file. Closing it (destroying this) ends the
// hold. An entry without a file is a turn reserved whose lock is still to be claimed.
class TurnLock {
 public:
  TurnLock() = default;
  explicit TurnLock(quillo_core::util::UniqueFd file) : file_(std::move(file)) {}

  // Whether the lock file is held (not only the reservation).
  bool held() const { return file_.get() >= 0; }

 private:
  quillo_core::util::UniqueFd file_;
};

// Agent-host slots (indexes into AgentRuntimeState::host_slots).
inline constexpr std::size_t kAccountHostSlot = 0;  // slot 1: the host of the account engines
inline constexpr std::size_t kApiKeyHostSlot = 1;   // slot 2: the host of the API-key engine
inline constexpr std::size_t kGoogleHostSlot = 2;   // slot 3: the host of the Google runtime

// An agent host being started for an empty slot. The request that reserved the slot
// starts it outside the lock and gives the outcome to `started`: the host, or the
// error text (a broken promise when the starter failed otherwise). Requests of the
// same slot that come meanwhile wait there, outside the lock, instead of starting a
// second host. The starter installs the host only while the slot still names this
// start; whoever takes the slot's host out forgets the start too (take_host).
struct HostStart {
  using Started = std::pair<std::shared_ptr<quillo_core::sidecar::Sidecar>, std::string>;
  std::promise<Started> promise;
  std::shared_future<Started> started = promise.get_future().share();
};

struct AgentRuntimeState {
  std::array<std::shared_ptr<quillo_core::sidecar::Sidecar>, 3> host_slots;  // empty: no host
  std::array<std::shared_ptr<HostStart>, 3> host_starts;  // the start in progress per slot
  std::map<std::string, PiSlot> pi_slots;           // one coding-agent process per slot key
  // The token of each agent request by session id (see reserve_session); a cancelled
  // one no request holds is the mark of a cancel for a request still to come.
  std::map<std::string, std::shared_ptr<CancelToken>> session_cancels;
  std::map<std::string, TurnLock> turn_locks;       // conversation turns in progress
  std::optional<ClaudeLogin> claude_login;
  std::optional<GeminiLogin> gemini_login;
  std::map<std::uint64_t, std::shared_ptr<CancelToken>> gemini_cancels;
  std::optional<StatusCache> status_cache;
  // Raised whenever the cache is cleared: a status computed under an older number is
  // not stored (identity of the cache's contents, not a cancellation).
  std::uint64_t status_generation = 0;
  GeminiPending gemini_pending;
};

// Takes the host of `slot` out, and forgets a start in progress there: its host is
// then shut down by its starter instead of installed. The caller shuts the host down.
inline std::shared_ptr<quillo_core::sidecar::Sidecar> take_host(AgentRuntimeState& agents, std::size_t slot) {
  agents.host_starts[slot].reset();
  return std::move(agents.host_slots[slot]);
}

// The cancellation of agent requests, all under the agent-runtime lock. A request
// reserves its token at its entry; agent_cancel cancels the token of the session, or
// leaves a cancelled one as a mark when no request holds it yet. The request looks
// at its token wherever it would install or go on (session_cancelled); the first
// look that finds it cancelled removes it, so a cancel is honoured once. An ended
// request lets its token go (release_session); a cancel it never looked at stays as
// the mark, as one that came before the request.
inline void cancel_session(AgentRuntimeState& agents, const std::string& session_id) {
  auto& token = agents.session_cancels[session_id];
  if (!token) token = std::make_shared<CancelToken>();
  token->cancel();
}

// The request's token; none when a cancel came first (its mark is taken).
inline std::shared_ptr<CancelToken> reserve_session(AgentRuntimeState& agents, const std::string& session_id) {
  auto& token = agents.session_cancels[session_id];
  if (token && token->is_cancelled()) {
    agents.session_cancels.erase(session_id);
    return nullptr;
  }
  if (!token) token = std::make_shared<CancelToken>();
  return token;
}

// Whether the request holding `token` was cancelled; the first such answer removes
// the token. A request without a token (null) is never cancelled.
inline bool session_cancelled(AgentRuntimeState& agents, const std::string& session_id,
                              const std::shared_ptr<CancelToken>& token) {
  if (!token || !token->is_cancelled()) return false;
  auto it = agents.session_cancels.find(session_id);
  if (it != agents.session_cancels.end() && it->second == token) agents.session_cancels.erase(it);
  return true;
}

// Lets go of the token of an ended request, unless it carries a cancel not yet seen.
inline void release_session(AgentRuntimeState& agents, const std::string& session_id,
                            const std::shared_ptr<CancelToken>& token) {
  auto it = agents.session_cancels.find(session_id);
  if (it != agents.session_cancels.end() && it->second == token && !token->is_cancelled()) {
    agents.session_cancels.erase(it);
  }
}

// Drops the cached account status and raises the status generation, so that a status
// computed before this is not stored as current.
inline void invalidate_status(AgentRuntimeState& agents) {
  agents.status_cache.reset();
  ++agents.status_generation;
}

}  // namespace quillo_app

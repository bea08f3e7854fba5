#pragma once
// The application state: the one mutable record of the process, created empty at
// start and kept behind one mutex, the application-state lock, in a reference-counted
// handle. Commands receive the handle from the registry (CommandContext), never from
// their arguments.
//
// Lock order, binding everywhere: the application-state lock before the vault-core
// lock; the agent's tool server takes only the vault-core lock. A holder that fails
// (throws) while holding the lock marks it poisoned; the callers told to do so answer
// kAppLockPoisoned then.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/agents/agent_state.h"
#include "app/bridge/services.h"
#include "core/journal/journal.h"
#include "core/rpc/core_state.h"
#include "core/sidecar.h"
#include "core/state/state.h"
#include "core/util/guarded.h"
#include "core/watcher/watcher.h"

namespace quillo_app {

// Agent-host slots (indexes into AppState::host_slots).
inline constexpr std::size_t kAccountHostSlot = 0;  // slot 1: the host of the account engines
inline constexpr std::size_t kApiKeyHostSlot = 1;   // slot 2: the host of the API-key engine
inline constexpr std::size_t kGoogleHostSlot = 2;   // slot 3: the host of the Google runtime

inline constexpr std::string_view kAppLockPoisoned = "Application lock poisoned";

struct AppState {
  // ---- The open vault ---------------------------------------------------------
  // Each absent while no vault is open; open_vault (app/documents/vault_core.h) fills all four
  // together and a later open_vault of another folder replaces them together.
  std::optional<quillo_core::journal::Journal> journal;        // unsaved buffers
  std::optional<quillo_core::state::StateStore> state_store;   // the page's small values
  quillo_core::rpc::SharedCore core;  // vault, index and proposals behind their own lock; null: none
  std::optional<quillo_core::watcher::VaultWatcher> watcher;   // dropping it stops the watch

  // ---- The agent runtime (its own code fills and uses these) ------------------
  std::array<std::shared_ptr<quillo_core::sidecar::Sidecar>, 3> host_slots;  // empty: no host
  std::map<std::string, PiSlot> pi_slots;           // one coding-agent process per slot key
  std::set<std::string> cancelled_sessions;         // cancelled before their prompt started
  std::map<std::string, TurnLock> turn_locks;       // conversation turns in progress
  std::optional<ClaudeLogin> claude_login;
  std::optional<GeminiLogin> gemini_login;
  std::map<std::uint64_t, std::shared_ptr<ControlCancellation>> gemini_cancels;
  std::optional<StatusCache> status_cache;
  GeminiPending gemini_pending;
};

// A new, empty application state in its lock.
// (AppStateLock and AppStateHandle, the state in its lock, are in app/bridge/services.h.)
inline AppStateHandle make_app_state() { return std::make_shared<AppStateLock>(); }

}  // namespace quillo_app

#pragma once
// The application state: the one mutable record of the process, created empty at
// start and kept behind one mutex, the application-state lock, in a reference-counted
// handle. It holds the agent runtime's records (app/agents/agent_state.h); the open
// vault is the document service's (Services::documents). Commands receive the handle
// from the registry (CommandContext), never from their arguments.
//
// Lock order, binding everywhere: the application-state lock before the vault lock
// (core/documents/document_service.h); document commands and the agent's tool server
// take only the vault lock. A holder that fails
// (throws) while holding the lock marks it poisoned; the callers told to do so answer
// kAppLockPoisoned then.
#include <memory>
#include <string_view>

#include "app/agents/agent_state.h"
#include "app/bridge/services.h"
#include "core/util/guarded.h"

namespace quillo_app {

inline constexpr std::string_view kAppLockPoisoned = "Application lock poisoned";

struct AppState {
  AgentRuntimeState agents;           // the agent runtime's records (its own code uses them)
};

// (AppStateLock and AppStateHandle, the state in its lock, are in app/bridge/services.h.)
inline AppStateHandle make_app_state() { return std::make_shared<AppStateLock>(); }

}  // namespace quillo_app

#pragma once
// The application state: the one mutable record of the process, created empty at
// start and kept behind one mutex, the application-state lock, in a reference-counted
// handle. It holds the open vault's session (app/documents/vault_session.h); the agent
// runtime keeps its own records under its own lock (app/agents/agent_runtime.h).
// Commands receive the handle from the registry (CommandContext), never from their
// arguments.
//
// Lock order, binding everywhere: the application-state lock before the agent-runtime
// lock, both before the vault-core lock; the agent's tool server takes only the
// vault-core lock. A holder that fails (throws) while holding the lock marks it
// poisoned; the callers told to do so answer kAppLockPoisoned (app/bridge/services.h)
// then.
#include <memory>

#include "app/bridge/services.h"
#include "app/documents/vault_session.h"
#include "core/util/guarded.h"

namespace quillo_app {

struct AppState {
  std::unique_ptr<VaultSession> vault;  // the open vault; null while none is open
};

// (AppStateLock and AppStateHandle, the state in its lock, are in app/bridge/services.h.)
inline AppStateHandle make_app_state() { return std::make_shared<AppStateLock>(); }

}  // namespace quillo_app

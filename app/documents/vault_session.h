#pragma once
// The open vault's session: what opening a vault installs in the application state,
// held there as one value (absent while no vault is open). open_vault
// (app/documents/vault_core.h) builds a new session and replaces the previous one
// whole; nothing replaces its parts one by one.
#include <optional>

#include "core/journal/journal.h"
#include "core/rpc/core_state.h"
#include "core/state/state.h"
#include "core/watcher/watcher.h"

namespace quillo_app {

struct VaultSession {
  quillo_core::journal::Journal journal;        // unsaved buffers
  quillo_core::state::StateStore state_store;   // the page's small values
  quillo_core::rpc::SharedCore core;            // vault, index and proposals behind their own lock
  std::optional<quillo_core::watcher::VaultWatcher> watcher;  // dropping it stops the watch
};

}  // namespace quillo_app

#pragma once
// Opening a vault and reaching the open one.
//
// open_vault builds the vault core (vault, full-text index, proposal store), opens
// the journal and the state store, starts the watcher with its relay into
// "vault:changed" and "vault:removed", stops the agent processes of the previous
// vault and installs it all in the application state. core_of hands the open core
// to every command that needs it; the caller then locks the core itself.
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/agents/agent_processes.h"
#include "app/agents/agent_runtime.h"
#include "app/lifecycle/app_handle.h"
#include "app/lifecycle/app_state.h"
#include "core/rpc/core_state.h"
#include "core/vault/vault.h"

namespace quillo_app {

inline constexpr std::string_view kNoVaultOpen = "no vault open";

// Every command that needs the open vault fails with this while none is open.
class NoVaultOpen : public std::runtime_error {
 public:
  NoVaultOpen() : std::runtime_error(std::string(kNoVaultOpen)) {}
};

// The open vault's session in the locked application state; NoVaultOpen when none is
// open.
VaultSession& open_session(AppState& state);

// The shared handle of the open vault core; NoVaultOpen when there is none. Holds
// the application-state lock only while it copies the handle, so the caller must not
// hold it; lock the core afterwards (quillo_core::util::with_lock(*core, ...)).
quillo_core::rpc::SharedCore core_of(AppStateLock& state);

// The expected-vault check of the commands that take `expected_vault`: the open
// vault's `root` and `expected` (the folder the page believes is open) must name the
// same folder once both are made canonical (symbolic links resolved), compared
// component by component. Throws std::runtime_error with the text `changed` when they
// differ, and quillo_core::vault::VaultError (Io, the system's text) when either
// cannot be made canonical.
void require_same_vault(const std::filesystem::path& root, const std::filesystem::path& expected,
                        std::string_view changed);

// Opens the folder `path` as the vault, creating it (and missing parents) first, and
// returns its documents in id order. Every failure throws an error whose what() is
// the command's text; the vault open before stays open and in use then.
//
// Opening the folder that is already open (the same canonical root) refreshes it:
// under the vault-core lock, the folder is listed again by file stamps and only the
// documents whose content changed are read and updated in the index (those gone
// leave it), while the proposal store (with its next id), the
// journal, the state store, the watcher and the agent processes are kept. Opening
// another folder does every step: new core, journal, state store and watcher, the
// Google operations cancelled and the agent processes of the previous vault stopped.
//
// Runs on the main thread; must be called without the application-state lock. With
// `replaced`, the session that the new one replaced is handed over there, for the
// caller to drop with drop_session once it has answered; without, it is dropped here.
std::vector<quillo_core::vault::DocMeta> open_vault(const std::filesystem::path& path, const AppStateHandle& state,
                                                    const std::shared_ptr<AppHandle>& app, AgentProcesses& agents,
                                                    const AgentRuntimeHandle& runtime,
                                                    std::unique_ptr<VaultSession>* replaced = nullptr);

// Drops a session no longer in the application state: its watcher first, which stops
// its watch (its worker and relay end once the events still queued are delivered), its
// core last.
void drop_session(std::unique_ptr<VaultSession> session);

}  // namespace quillo_app

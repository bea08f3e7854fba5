#pragma once
// Opening a vault: the application's part around the document service
// (core/documents/document_service.h), which holds the open vault.
//
// open_vault refreshes the open vault when the folder is the same, or else has the
// service build the vault of the other folder, starts the relay of its watch into
// "vault:changed" and "vault:removed", stops the agent processes of the previous
// vault and installs the new one in the service.
#include <filesystem>
#include <vector>

#include "app/bridge/services.h"
#include "core/documents/document_service.h"
#include "core/util/outcome.h"
#include "core/vault/vault.h"

namespace quillo_app {

using quillo_core::documents::kNoVaultOpen;
using quillo_core::documents::require_same_vault;

// Opens the folder `path` as the vault, creating it (and missing parents) first, and
// returns its documents in id order. Every failure is the command's text; the vault
// open before stays open and in use then.
//
// Opening the folder that is already open (the same canonical root) refreshes it
// (DocumentService::refresh): the proposal store (with its next id), the journal,
// the state store, the watcher and the agent processes are kept. Opening another
// folder does every step: new vault, journal, state store and watcher, the Google
// operations cancelled and the agent processes of the previous vault stopped.
//
// Runs on the main thread; must be called without the agent-runtime lock. With
// `replaced`, the vault that the new one replaced is handed over there, for the
// caller to retire (DocumentService::retire) once it has answered; without, it is
// retired here.
quillo_core::util::Outcome<std::vector<quillo_core::vault::DocMeta>> open_vault(
    const std::filesystem::path& path, const Services& services, quillo_core::documents::PinnedVault* replaced = nullptr);

}  // namespace quillo_app

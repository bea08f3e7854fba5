#pragma once
// Inside the document service: the open vault's state, its lock, and the operations
// on a state whose lock is held. Only core/documents' own files include this (and
// tests/support/vault_state.h, for tests that must poison or hold the lock); everyone
// else reaches a vault through the service or a PinnedVault, which take the lock
// themselves. The layering test holds the rest of the tree to that.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/documents/document_service.h"
#include "core/journal/journal.h"
#include "core/proposals/proposals.h"
#include "core/search/search.h"
#include "core/state/state.h"
#include "core/util/guarded.h"
#include "core/util/outcome.h"
#include "core/vault/vault.h"
#include "core/watcher/watcher.h"

namespace quillo_core::documents {

// The open vault's state.
struct VaultState {
  vault::Vault vault;
  search::SearchIndex index;
  proposals::ProposalStore proposals;
  journal::Journal journal;                      // unsaved buffers
  state::StateStore state_store;                 // the page's small values
  std::optional<watcher::VaultWatcher> watcher;  // none without a watch; dropping it stops the watch
};

// The state in its lock (LockRank::VaultCore), and the shared handle to it.
using VaultLock = util::Guarded<VaultState, util::LockRank::VaultCore>;
using SharedVault = std::shared_ptr<VaultLock>;

// The lock behind a handle, and the handle of a lock.
struct VaultAccess {
  static const SharedVault& shared(const PinnedVault& pinned) { return pinned.vault_; }
  static PinnedVault pin(SharedVault vault) { return PinnedVault(std::move(vault)); }
};

// What a call does when it finds the vault lock poisoned.
enum class OnPoisoned {
  Refuse,   // fails with kVaultPoisoned (the handle's calls)
  Proceed,  // works on the state all the same (the bridge commands')
};

// Runs f(VaultState&) under the lock of `vault` for f's span and gives its value, or
// the failure: kNoVaultOpen (NotFound) for none, kVaultPoisoned (Unavailable) for a
// refused poisoned lock, or the text of the std::runtime_error f threw (the modules
// under the vault throw their own errors, each one's what() the answer). An error f
// throws leaves the lock unpoisoned.
template <class F>
auto on_state(const SharedVault& vault, OnPoisoned poisoned, F&& f)
    -> util::Outcome<std::decay_t<std::invoke_result_t<F&, VaultState&>>> {
  using Result = util::Outcome<std::decay_t<std::invoke_result_t<F&, VaultState&>>>;
  if (!vault) return Result::fail(util::Error(util::ErrorKind::NotFound, std::string(kNoVaultOpen)));
  if (poisoned == OnPoisoned::Refuse && vault->poisoned()) {
    return Result::fail(util::Error(util::ErrorKind::Unavailable, std::string(kVaultPoisoned)));
  }
  return util::caught<std::runtime_error>([&] { return util::with_lock(*vault, [&](auto& guard) { return f(*guard); }); });
}

// The expected-vault check of require_same_vault, throwing: std::runtime_error with
// the text `changed` when the folders differ, vault::VaultError (Io) when either
// cannot be made canonical.
void check_same_vault(const std::filesystem::path& root, const std::filesystem::path& expected,
                      std::string_view changed);

// The operations on a vault state whose lock the caller holds. The service's methods
// and the handle's run them on their vault. They throw the vault's, the index's and
// the proposal store's errors.

// Saves `raw` as the document `id`: the watcher is told first, so that it drops the
// notification of this very write (and told again to forget it when nothing was
// written); then the index is updated and the document's journal entry cleared. A
// conflict or a taken name is a refusal in the answer; other failures throw (the
// vault's errors, the expected-vault check).
Saved save(VaultState& open, const vault::DocId& id, const std::string& raw, const SaveOptions& options);
// Creates a new document from its title (vault::Vault::create) and indexes it. The
// watcher is not told: the page learns of it through its ordinary change event.
vault::DocId create(VaultState& open, std::string_view title);
// Applies the pending proposal `id` (proposals::ProposalStore::apply), indexes the
// result and clears the document's journal entry. The watcher is not told: the page
// learns of the edit like of any change it did not save itself.
vault::Document apply_proposal(VaultState& open, std::uint64_t id);
// The content hash of the document's file as it is now, "" when there is none, or
// nothing when it cannot be read (a file too large, not regular, unreadable).
std::optional<std::string> disk_hash_or_none(const VaultState& open, const vault::DocId& id);

}  // namespace quillo_core::documents

#pragma once
// The handle of one vault, for work that stays on the vault it began with when
// another folder is opened meanwhile: the agent's tool server, a delivery's guard, and
// the agents' reservations (which keep it for its identity only). The document
// service gives it out (DocumentService::pinned); copies share the one vault, whose
// state lives as long as a handle holds it. A null handle stands for "no vault was
// open".
//
// The vault's state stays behind the handle: each call takes the vault lock for its
// own span only and keeps the errors of the vault, the index and the proposal store
// inside, so its failure is the error's text and no failed call leaves the lock
// poisoned. A null handle fails with kNoVaultOpen (ErrorKind::NotFound), a poisoned
// lock with kVaultPoisoned (ErrorKind::Unavailable).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/proposals/proposals.h"
#include "core/search/search.h"
#include "core/util/guarded.h"
#include "core/util/outcome.h"
#include "core/vault/vault.h"

namespace quillo_core::documents {

inline constexpr std::string_view kNoVaultOpen = "no vault open";
// A holder of the vault lock failed while it held it: the state may be half changed.
inline constexpr std::string_view kVaultPoisoned = "internal error: state lock poisoned";

// The vault's state (core/documents/vault_state.h): reached only inside the service.
struct VaultState;
struct VaultAccess;

class PinnedVault {
 public:
  // The null handle: no vault.
  PinnedVault() = default;

  explicit operator bool() const noexcept { return vault_.get() != nullptr; }
  // Whether both handles hold the very same vault (two nulls do too). A folder opened
  // again later is another vault.
  bool same_vault_as(const PinnedVault& other) const noexcept { return vault_.get() == other.vault_.get(); }
  // Whether the vault lock is poisoned; false for a null handle.
  bool poisoned() const noexcept;

  // The vault's folder.
  util::Outcome<std::filesystem::path> root() const;
  // Its documents in id order.
  util::Outcome<std::vector<vault::DocMeta>> list() const;
  // The index's best `limit` hits for `query`.
  util::Outcome<std::vector<search::Hit>> search(std::string_view query, std::size_t limit) const;
  util::Outcome<vault::Document> read(const vault::DocId& id) const;
  // A new document from its title (vault::Vault::create), indexed; its id.
  util::Outcome<vault::DocId> create(std::string_view title) const;
  // A pending proposal to replace `old_text` by `new_text` in the document `id`
  // (proposals::ProposalStore::propose).
  util::Outcome<proposals::Proposal> propose(const vault::DocId& id, std::string old_text, std::string new_text) const;

 private:
  friend struct VaultAccess;
  using Shared = std::shared_ptr<util::Guarded<VaultState, util::LockRank::VaultCore>>;
  explicit PinnedVault(Shared vault) : vault_(std::move(vault)) {}

  Shared vault_;
};

// A vault without a watch over `vault`, `index` and `proposals`, in a new handle: its
// journal and state store are opened at the vault's root (their folders created).
// For a tool server of its own (tests, benchmarks) or a vault installed by hand.
// Throws the journal's and the state store's errors.
PinnedVault make_vault(vault::Vault vault, search::SearchIndex index,
                       proposals::ProposalStore proposals = proposals::ProposalStore());

}  // namespace quillo_core::documents

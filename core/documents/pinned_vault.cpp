/*
 * Runs each call on a handle against the vault state behind it, through on_state, which holds the
 * vault lock for that call alone. Unlike the service's bridge calls, these pass
 * OnPoisoned::Refuse, so a holder gets an error instead of working on a half-changed state.
 * make_vault builds such a handle from ready parts.
 */
#include "core/documents/pinned_vault.h"

#include <utility>

#include "core/documents/vault_state.h"

namespace quillo_core::documents {

using vault::DocId;

bool PinnedVault::poisoned() const noexcept { return vault_ && vault_->poisoned(); }

util::Outcome<std::filesystem::path> PinnedVault::root() const {
  return on_state(vault_, OnPoisoned::Refuse, [](VaultState& s) { return s.vault.root(); });
}

util::Outcome<std::vector<vault::DocMeta>> PinnedVault::list() const {
  return on_state(vault_, OnPoisoned::Refuse, [](VaultState& s) { return s.vault.list(); });
}

util::Outcome<std::vector<search::Hit>> PinnedVault::search(std::string_view query, std::size_t limit) const {
  return on_state(vault_, OnPoisoned::Refuse, [&](VaultState& s) { return s.index.search(query, limit); });
}

util::Outcome<vault::Document> PinnedVault::read(const DocId& id) const {
  return on_state(vault_, OnPoisoned::Refuse, [&](VaultState& s) { return s.vault.read(id); });
}

util::Outcome<DocId> PinnedVault::create(std::string_view title) const {
  // Qualified because a plain create would find this member, not the function that also updates
  // the index.
  return on_state(vault_, OnPoisoned::Refuse, [&](VaultState& s) { return documents::create(s, title); });
}

util::Outcome<proposals::Proposal> PinnedVault::propose(const DocId& id, std::string old_text,
                                                        std::string new_text) const {
  // on_state runs this at most once, so it may move the captured texts.
  return on_state(vault_, OnPoisoned::Refuse, [&](VaultState& s) {
    return s.proposals.propose(s.vault, id, std::move(old_text), std::move(new_text));
  });
}

PinnedVault make_vault(vault::Vault vault, search::SearchIndex index, proposals::ProposalStore proposals) {
  // Both need the root, so they are opened before `vault` is moved away below.
  auto journal = journal::Journal::open(vault.root());
  auto state_store = state::StateStore::open(vault.root());
  // Without a watcher, a save skips suppress and withdraw.
  return VaultAccess::pin(std::make_shared<VaultLock>(VaultState{std::move(vault), std::move(index),
                                                                 std::move(proposals), std::move(journal),
                                                                 std::move(state_store), std::nullopt}));
}

}  // namespace quillo_core::documents

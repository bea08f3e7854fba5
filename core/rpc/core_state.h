#pragma once
// The vault core (kept under `rpc` because the agent's tool server reaches the vault
// through it; the app opens it in app/documents/vault_core.h): the open vault with its
// full-text index and its proposal store, behind one mutex, the vault-core lock. The
// application state holds one shared handle to it; the agent's tool server holds
// handles of its own and uses the core without the application state. A core lives as
// long as any handle to it, so a tool server that still holds the previous vault's
// core can go on using it after another vault was opened.
//
// Lock order: the application-state lock before the vault-core lock; the tool server
// takes only the vault-core lock. A search, read or save waits while the tool server
// is in a call on the core, and the other way round.
#include <memory>
#include <utility>

#include "core/proposals/proposals.h"
#include "core/search/search.h"
#include "core/util/guarded.h"
#include "core/vault/vault.h"

namespace quillo_core::rpc {

struct CoreState {
  vault::Vault vault;
  search::SearchIndex index;
  proposals::ProposalStore proposals;
};

// The vault core in its lock, and the shared handle to it.
using CoreLock = util::Guarded<CoreState, util::LockRank::VaultCore>;
using SharedCore = std::shared_ptr<CoreLock>;

// A new core, in a new handle with its own lock.
inline SharedCore make_core(vault::Vault vault, search::SearchIndex index,
                            proposals::ProposalStore proposals = proposals::ProposalStore()) {
  return std::make_shared<CoreLock>(CoreState{std::move(vault), std::move(index), std::move(proposals)});
}

}  // namespace quillo_core::rpc

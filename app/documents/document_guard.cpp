#include "app/documents/document_guard.h"

#include <exception>

#include "app/documents/vault_core.h"
#include "core/publishing/files.h"

namespace quillo_app {

namespace publishing = quillo_core::publishing;

namespace {

// The open vault core, or nothing when no vault is open.
quillo_core::rpc::SharedCore open_core(const AppStateHandle& state) {
  try {
    return core_of(*state);
  } catch (const NoVaultOpen&) {
    return nullptr;
  }
}

}  // namespace

publishing::Delivery<void> DocumentGuard::check() const {
  using Result = publishing::Delivery<void>;
  const quillo_core::rpc::SharedCore open = open_core(state_);
  if (!open) return Result::fail(publishing::failure(publishing::kVaultChangedDuringDelivery));
  if (open.get() != core_.get()) return Result::fail(publishing::failure(publishing::kVaultChangedReturnToDocument));

  auto core = open->lock();
  try {
    if (core.poisoned()) return Result::fail(publishing::failure(publishing::kLocalFolderUnavailable));
    if (core->vault.root() != root_) return Result::fail(publishing::failure(publishing::kVaultChangedDuringDelivery));
    auto hashed = publishing::document_hash(root_, document_id_);
    if (!hashed) return Result::fail(std::move(hashed.error));
    return Result::ok();
  } catch (const std::exception&) {
    // Only allocation can fail here; answering keeps the vault-core lock unpoisoned.
    return Result::fail(publishing::failure(publishing::kLocalFolderUnavailable));
  }
}

publishing::Delivery<DocumentGuard> captured_guard(const AppStateHandle& state,
                                                   const publishing::PublishingContext& context) {
  using Result = publishing::Delivery<DocumentGuard>;
  quillo_core::rpc::SharedCore core = open_core(state);
  if (!core) return Result::fail(publishing::failure(publishing::kNoDocumentOpen));
  auto root = publishing::canonical_path(context.expected_vault);
  if (!root) return Result::fail(publishing::failure(publishing::kVaultUnavailable));
  return Result::ok(DocumentGuard(std::move(*root), context.document_id, state, std::move(core)));
}

}  // namespace quillo_app

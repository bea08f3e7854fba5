#include "app/documents/document_guard.h"

#include <exception>

#include "core/publishing/files.h"

namespace quillo_app {

namespace publishing = quillo_core::publishing;

publishing::Delivery<void> DocumentGuard::check() const {
  using Result = publishing::Delivery<void>;
  if (documents_->is_open(nullptr)) return Result::fail(publishing::failure(publishing::kVaultChangedDuringDelivery));
  if (!documents_->is_open(core_)) return Result::fail(publishing::failure(publishing::kVaultChangedReturnToDocument));

  auto core = core_->lock();
  try {
    if (core.poisoned()) return Result::fail(publishing::failure(publishing::kLocalFolderUnavailable));
    if (core->vault.root() != root_) return Result::fail(publishing::failure(publishing::kVaultChangedDuringDelivery));
    auto hashed = publishing::document_hash(root_, document_id_);
    QUILLO_TRY(hashed);
    return Result::ok();
  } catch (const std::exception&) {
    // Only allocation can fail here; answering keeps the vault lock unpoisoned.
    return Result::fail(publishing::failure(publishing::kLocalFolderUnavailable));
  }
}

publishing::Delivery<DocumentGuard> captured_guard(
    const std::shared_ptr<quillo_core::documents::DocumentService>& documents,
    const publishing::PublishingContext& context) {
  using Result = publishing::Delivery<DocumentGuard>;
  quillo_core::documents::SharedVault core = documents->pinned();
  if (!core) return Result::fail(publishing::failure(publishing::kNoDocumentOpen));
  auto root = publishing::canonical_path(context.expected_vault);
  if (!root) return Result::fail(publishing::failure(publishing::kVaultUnavailable));
  return Result::ok(DocumentGuard(std::move(*root), context.document_id, documents, std::move(core)));
}

}  // namespace quillo_app

/*
 * Holds a delivery to the vault and document it started with. captured_guard records the folder,
 * the document id and the pinned vault once; check then compares them with the present state each
 * time it is asked and returns the first mismatch as an error value.
 */
#include "app/documents/document_guard.h"

#include "core/publishing/files.h"

namespace quillo_app {

namespace publishing = quillo_core::publishing;

publishing::Delivery<void> DocumentGuard::check() const {
  using Result = publishing::Delivery<void>;
  // An empty pin stands for no open vault. Asked first, because the next test would fail too and
  // give the message meant for a switched vault.
  if (documents_->is_open(quillo_core::documents::PinnedVault())) {
    return Result::fail(publishing::failure(publishing::kVaultChangedDuringDelivery));
  }
  if (!documents_->is_open(core_)) return Result::fail(publishing::failure(publishing::kVaultChangedReturnToDocument));

  // The root fails only while the vault lock is poisoned.
  auto open_root = core_.root();
  if (!open_root) return Result::fail(publishing::failure(publishing::kLocalFolderUnavailable));
  if (*open_root != root_) return Result::fail(publishing::failure(publishing::kVaultChangedDuringDelivery));
  // The hash is not kept or compared: an edited document still passes, an unreadable one does not.
  auto hashed = publishing::document_hash(root_, document_id_);
  QUILLO_TRY(hashed);
  return Result::ok();
}

publishing::Delivery<DocumentGuard> captured_guard(
    const std::shared_ptr<quillo_core::documents::DocumentService>& documents,
    const publishing::PublishingContext& context) {
  using Result = publishing::Delivery<DocumentGuard>;
  // Pinned before the path is resolved, so with no vault open that error wins over a bad folder.
  quillo_core::documents::PinnedVault core = documents->pinned();
  if (!core) return Result::fail(publishing::failure(publishing::kNoDocumentOpen));
  auto root = publishing::canonical_path(context.expected_vault);
  if (!root) return Result::fail(publishing::failure(publishing::kVaultUnavailable));
  return Result::ok(DocumentGuard(std::move(*root), context.document_id, documents, std::move(core)));
}

}  // namespace quillo_app

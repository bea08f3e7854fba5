#pragma once
// The document guard of a delivery command: what was open when the command started
// (the vault folder the front end named, made canonical, the document, and the
// vault then open in the document service), and the check the delivery asks before
// it starts, just before it sends and after it saves: the very same vault is still
// open at the same folder and the saved document can still be read.
//
// The guard takes no lock of its own: it asks the document service and the pinned
// vault, each of which takes the vault lock for its own call. Its errors are values.
#include <filesystem>
#include <string>

#include "app/bridge/services.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/documents/document_service.h"

namespace quillo_app {

class DocumentGuard {
 public:
  DocumentGuard(std::filesystem::path root, std::string document_id,
                std::shared_ptr<quillo_core::documents::DocumentService> documents,
                quillo_core::documents::PinnedVault core)
      : root_(std::move(root)), document_id_(std::move(document_id)), documents_(std::move(documents)),
        core_(std::move(core)) {}

  // Nothing, or why the delivery must stop:
  // - no vault open: kVaultChangedDuringDelivery;
  // - another vault open than at capture (compared by identity, so a vault
  //   switched away and back is another one): kVaultChangedReturnToDocument;
  // - the core's lock poisoned: kLocalFolderUnavailable;
  // - the open vault's root not the captured folder: kVaultChangedDuringDelivery;
  // - the saved document cannot be read and hashed: document_hash's error.
  // Changes nothing; safe from any thread.
  quillo_core::publishing::Delivery<void> check() const;

  const std::filesystem::path& root() const { return root_; }
  const std::string& document_id() const { return document_id_; }

 private:
  std::filesystem::path root_;
  std::string document_id_;
  std::shared_ptr<quillo_core::documents::DocumentService> documents_;
  quillo_core::documents::PinnedVault core_;  // the vault open at capture
};

// The guard of one command call: the open vault (none open: kNoDocumentOpen) and
// `expected_vault` made canonical (it cannot be: kVaultUnavailable). Whether the two
// agree is left to the guard's checks.
quillo_core::publishing::Delivery<DocumentGuard> captured_guard(
    const std::shared_ptr<quillo_core::documents::DocumentService>& documents,
                                                                const quillo_core::publishing::PublishingContext& context);

}  // namespace quillo_app

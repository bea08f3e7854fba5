#pragma once
// The document guard of a delivery command: what was open when the command started
// (the vault folder the front end named, made canonical, the document, and the
// vault core then open), and the check the delivery asks before it starts, just
// before it sends and after it saves: the very same vault core is still open at the
// same folder and the saved document can still be read.
//
// The guard never holds the application-state lock and the vault-core lock
// together: core_of copies the handle under the first and releases it before the
// second is taken. Its errors are values; nothing is thrown while it holds the
// vault-core lock, which would mark that lock poisoned for every command.
#include <filesystem>
#include <string>

#include "app/bridge/services.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/rpc/core_state.h"

namespace quillo_app {

class DocumentGuard {
 public:
  DocumentGuard(std::filesystem::path root, std::string document_id, AppStateHandle state,
                quillo_core::rpc::SharedCore core)
      : root_(std::move(root)), document_id_(std::move(document_id)), state_(std::move(state)),
        core_(std::move(core)) {}

  // Nothing, or why the delivery must stop:
  // - no vault open: kVaultChangedDuringDelivery;
  // - another vault core open than at capture (compared by identity, so a vault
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
  AppStateHandle state_;
  quillo_core::rpc::SharedCore core_;  // kept for its identity only
};

// The guard of one command call: the open vault core (none open: kNoDocumentOpen) and
// `expected_vault` made canonical (it cannot be: kVaultUnavailable). Whether the two
// agree is left to the guard's checks.
quillo_core::publishing::Delivery<DocumentGuard> captured_guard(const AppStateHandle& state,
                                                                const quillo_core::publishing::PublishingContext& context);

}  // namespace quillo_app

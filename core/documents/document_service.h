#pragma once
// The document service: the one door into the open vault. Everything that reaches a
// vault's documents goes through it: the bridge commands (open, read, save, search,
// state values, the journal, proposals), and the agent's tool server (core/rpc),
// which holds the handle of the vault it was started on (PinnedVault,
// core/documents/pinned_vault.h).
//
// The open vault's state (the vault, its full-text index, its proposal store, the
// journal of unsaved buffers, the page's state values and the watcher) lives behind
// one lock, the vault lock (LockRank::VaultCore), and never leaves the service: every
// call takes the lock for its own span. A save keeps the watcher, the index and the
// journal in step under that lock; nothing else is held. The lock covers the vault's
// own files and index only: the website store, Word imports, images and canvas claims
// read the folder (folder()) and work without it.
//
// The service holds the handle of the open vault; each open of another folder
// installs a new one. A handle lives as long as anyone holds it, so a tool server
// still holding the previous vault goes on working on it after another was opened;
// the replaced vault's watch is stopped when it is retired.
//
// Lock order: the vault lock is taken last: after the agent-runtime lock where both
// are held, and with no other lock by the tool server. The service's slot is an atomic
// handle, not a lock.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/pinned_vault.h"
#include "core/journal/journal.h"
#include "core/proposals/proposals.h"
#include "core/search/search.h"
#include "core/util/outcome.h"
#include "core/vault/vault.h"
#include "core/watcher/watcher.h"

namespace quillo_core::documents {

// The answer of a save with `expected_hash` when the file on disk holds other text:
// another program changed the document since the page read it, and nothing was
// written. The page matches on this text.
inline constexpr std::string_view kSaveConflict =
    "The document was changed outside Quillo since it was opened. Nothing was saved.";

// The start of the answer of a create-only save that finds a file at the id, listed
// or not; nothing was written. The id follows. The page matches on it to try the
// next free name.
inline constexpr std::string_view kNameTaken = "document already exists: ";

// Why a save wrote nothing although nothing went wrong: the writer's copy is behind
// the disk. The page's answer is made from the reason.
enum class SaveRefusal {
  Conflict,   // the file changed since the writer read it (kSaveConflict)
  NameTaken,  // a create-only save found a file at the id (kNameTaken and the id)
};
struct SaveRefused {
  SaveRefusal reason = SaveRefusal::Conflict;
  std::string id;  // of the document the save was for

  // The page's answer: kSaveConflict, or kNameTaken followed by the id.
  std::string text() const;
};
// A save's answer: the document as written, or why nothing was.
using Saved = util::Outcome<vault::Document, SaveRefused>;

// Every call that needs the open vault fails with this while none is open.
class NoVaultOpen : public std::runtime_error {
 public:
  NoVaultOpen() : std::runtime_error(std::string(kNoVaultOpen)) {}
};

// The expected-vault check: the open vault's `root` and `expected` (the folder the
// page believes is open) must name the same folder once both are made canonical
// (symbolic links resolved), compared component by component. Fails with the text
// `changed` when they differ, and with the system's text when either cannot be made
// canonical.
util::Outcome<void> require_same_vault(const std::filesystem::path& root, const std::filesystem::path& expected,
                                       std::string_view changed);

// How a save may write.
struct SaveOptions {
  // The hash of the text the writer's copy was based on: a file that changed since
  // is never written over (kSaveConflict).
  std::optional<std::string> expected_hash;
  // The folder the writer believes is open, checked with require_same_vault and the
  // text `vault_changed`.
  std::optional<std::string> expected_vault;
  std::string_view vault_changed;
  // Writes only a new file (kNameTaken and the id when one is there).
  bool create_only = false;
};

// What opening another folder builds, before it is installed.
struct Opened {
  PinnedVault vault;
  std::vector<vault::DocMeta> listed;  // its documents in id order
};

class DocumentService {
 public:
  DocumentService() = default;
  DocumentService(const DocumentService&) = delete;
  DocumentService& operator=(const DocumentService&) = delete;

  // The open vault's handle, for work that stays on the vault it began with when
  // another is opened meanwhile (an agent's host and tool server, a delivery's
  // guard); null while none is open.
  PinnedVault pinned() const;
  // Whether `vault` is the open vault; with a null handle, whether none is open.
  bool is_open(const PinnedVault& vault) const;

  // Runs `span` under the lock of the open vault when its folder is `root`, without
  // handing out its state: for work beside the vault's files that must not interleave
  // with writes through the vault (the agent's tool calls), such as a website draft's
  // check and write. NoVaultOpen while none is open, std::runtime_error with the text
  // `changed` when another folder is open; an error `span` throws passes on and
  // leaves the lock unpoisoned.
  void hold_vault(const std::filesystem::path& root, std::string_view changed, const std::function<void()>& span) const;

  // Opening a vault, in three steps. refresh: when the open vault is at the
  // canonical folder `root`, lists it again (only the folders its watch saw change,
  // every folder when it cannot tell; by file stamps) and updates the index with the
  // documents whose content changed, keeping the proposal store, the journal and the
  // state store (their folders made again, in case they were removed); nothing when
  // another folder or none is open. open_folder: builds the vault of another folder
  // (which must exist): its index from one read of each document, its journal,
  // state store and watch, whose events go to `relay`. install: makes it the open
  // vault and gives back the one it replaced (null when none), to be retired. The
  // failures of refresh and open_folder are the vault's, the journal's and the state
  // store's error texts.
  util::Outcome<std::optional<std::vector<vault::DocMeta>>> refresh(const std::filesystem::path& root) const;
  static util::Outcome<Opened> open_folder(const std::filesystem::path& path,
                                           const std::function<void(watcher::EventReceiver)>& relay);
  PinnedVault install(PinnedVault vault);
  // Stops the watch of a vault no longer open (its relay ends once the events still
  // queued are delivered) and lets go of this handle; the state goes with the last.
  static void retire(PinnedVault vault);

  // The open vault's folder, for the work beside the vault's own files and index (the
  // website store, Word imports, images, canvas claims), which takes its own lock or
  // none: the vault lock is held only while the folder is read. None while no vault is
  // open; `poisoned` tells that the vault lock is.
  struct Folder {
    std::filesystem::path root;
    bool poisoned = false;
  };
  std::optional<Folder> folder() const;

  // The bridge commands' calls, each on the open vault under its lock. Those taking
  // an id's text look for the open vault before they make the id (vault::DocId::make).
  // Those answering an Outcome keep the vault's, the index's, the journal's, the state
  // store's and the proposal store's errors inside: the failure is the error's text
  // ("no vault open" while none is open).
  util::Outcome<std::filesystem::path> root() const;
  util::Outcome<vault::Document> read(std::string_view id) const;
  // A save's failure is the outer Outcome's; a conflict or a taken name is the
  // refusal in the Saved it holds.
  util::Outcome<Saved> save(const vault::DocId& id, const std::string& raw, const SaveOptions& options) const;
  util::Outcome<std::vector<search::Hit>> search(std::string_view query, std::size_t limit) const;
  util::Outcome<std::optional<std::string>> read_value(std::string_view key) const;
  util::Outcome<void> write_value(std::string_view key, std::string_view value) const;
  // Records the page's unsaved buffer of `id` with its base: the content hash of the
  // text the buffer was based on, as the page gives it, else of what the file holds
  // now. Without a buffer the page holds no unsaved text of `id` any more (saved
  // elsewhere, or given up): the entry is removed.
  util::Outcome<void> journal(std::string_view id, std::optional<std::string_view> buffer,
                              const std::optional<std::string>& base = std::nullopt) const;
  // The journal's entries that still hold text their files lack; one whose file
  // cannot be read is kept.
  util::Outcome<std::vector<journal::Entry>> recover_journal() const;
  util::Outcome<std::vector<proposals::Proposal>> pending_proposals(const vault::DocId& id) const;
  util::Outcome<vault::Document> apply_proposal(std::uint64_t id) const;
  util::Outcome<void> reject_proposal(std::uint64_t id) const;

 private:
  using Slot = std::shared_ptr<util::Guarded<VaultState, util::LockRank::VaultCore>>;

  // The open vault's lock; null while none is open.
  Slot current() const;

  std::atomic<Slot> open_;
};

}  // namespace quillo_core::documents

#include "core/documents/document_service.h"

#include <system_error>
#include <utility>

#include "core/documents/vault_state.h"
#include "core/util/sha256.h"
#include "core/watcher/folder_log.h"

namespace quillo_core::documents {

namespace fs = std::filesystem;
using util::with_lock;
using vault::DocId;
using vault::Document;

namespace {

fs::path canonical_or_throw(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) throw vault::VaultError::io(ec);
  return canonical;
}

// The vault of the folder `path` with its index, journal, state store and watch;
// throws the modules' errors.
Opened open_folder_or_throw(const fs::path& path, const std::function<void(watcher::EventReceiver)>& relay) {
  vault::Vault vault = vault::Vault::open(path);
  // One read of each document gives both its list entry and its index entry. The
  // index is made behind the answer: the listing needs none of it, and every call on
  // it (a search, a save, a refresh, the agent's tools) waits until it is whole.
  std::vector<vault::ListedText> texts = vault.list_texts();
  std::vector<vault::DocMeta> listed;
  listed.reserve(texts.size());
  for (auto& entry : texts) listed.push_back(vault::DocMeta{entry.meta.id, std::move(entry.meta.title)});
  auto index = search::SearchIndex::build_behind(std::move(texts));
  auto journal = journal::Journal::open(vault.root());
  auto state_store = state::StateStore::open(vault.root());

  auto [sender, receiver] = watcher::event_channel();
  std::optional<watcher::VaultWatcher> watch = watcher::VaultWatcher::start(vault.root(), std::move(sender));
  relay(std::move(receiver));  // its relay ends when the watch is stopped
  auto opened = std::make_shared<VaultLock>(VaultState{std::move(vault), std::move(index), proposals::ProposalStore(),
                                                       std::move(journal), std::move(state_store), std::move(watch)});
  return Opened{VaultAccess::pin(std::move(opened)), std::move(listed)};
}

}  // namespace

void check_same_vault(const fs::path& root, const fs::path& expected, std::string_view changed) {
  const fs::path open = canonical_or_throw(root);
  const fs::path believed = canonical_or_throw(expected);
  if (open != believed) throw std::runtime_error(std::string(changed));
}

util::Outcome<void> require_same_vault(const fs::path& root, const fs::path& expected, std::string_view changed) {
  return util::caught<std::runtime_error>([&] { check_same_vault(root, expected, changed); });
}

std::string SaveRefused::text() const {
  switch (reason) {
    case SaveRefusal::Conflict:
      return std::string(kSaveConflict);
    case SaveRefusal::NameTaken:
      return std::string(kNameTaken) + id;
  }
  return std::string(kSaveConflict);
}

Saved save(VaultState& open, const DocId& id, const std::string& raw, const SaveOptions& options) {
  if (options.expected_vault) check_same_vault(open.vault.root(), *options.expected_vault, options.vault_changed);
  // The watcher must know this content before the file changes, so that it drops
  // the notification of this very write.
  std::string hash = util::sha256_hex(raw);
  if (open.watcher) open.watcher->suppress(id, hash);
  // With the hash of the text the writer's copy was based on, a file that changed
  // since (another program saved it, even a moment ago) is never written over: it
  // stays as the other program left it.
  Saved saved = [&] {
    try {
      if (options.create_only) {
        if (auto written = open.vault.write_new(id, raw)) return Saved::ok(std::move(*written));
        return Saved::fail({SaveRefusal::NameTaken, id.str()});
      }
      if (!options.expected_hash) return Saved::ok(open.vault.write(id, raw));
      if (auto written = open.vault.write_if(id, raw, *options.expected_hash)) return Saved::ok(std::move(*written));
      return Saved::fail({SaveRefusal::Conflict, id.str()});
    } catch (...) {
      if (open.watcher) open.watcher->withdraw(id, hash);
      throw;
    }
  }();
  if (!saved) {
    if (open.watcher) open.watcher->withdraw(id, hash);
    return saved;
  }
  open.index.update(*saved);
  open.journal.clear(id);
  return saved;
}

DocId create(VaultState& open, std::string_view title) {
  DocId id = open.vault.create(title);
  open.index.update(open.vault.read(id));
  return id;
}

Document apply_proposal(VaultState& open, std::uint64_t id) {
  // Like any save, the write leaves no journal entry behind holding the text from
  // before it.
  Document doc = open.proposals.apply(id, open.vault);
  open.index.update(doc);
  open.journal.clear(doc.id);
  return doc;
}

std::optional<std::string> disk_hash_or_none(const VaultState& open, const DocId& id) {
  try {
    return open.vault.disk_hash(id).value_or("");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SharedVault DocumentService::current() const { return open_.load(); }

PinnedVault DocumentService::pinned() const { return VaultAccess::pin(current()); }

bool DocumentService::is_open(const PinnedVault& vault) const { return current() == VaultAccess::shared(vault); }

void DocumentService::hold_vault(const fs::path& root, std::string_view changed,
                                 const std::function<void()>& span) const {
  SharedVault open = current();
  if (!open) throw NoVaultOpen();
  with_lock(*open, [&](auto& s) {
    if (s->vault.root() != root) throw std::runtime_error(std::string(changed));
    span();
  });
}

util::Outcome<std::optional<std::vector<vault::DocMeta>>> DocumentService::refresh(const fs::path& root) const {
  using Listed = std::optional<std::vector<vault::DocMeta>>;
  SharedVault open = current();
  if (!open) return util::Outcome<Listed>::ok(std::nullopt);
  return util::caught<std::runtime_error>([&]() -> Listed {
    auto log = with_lock(*open, [&](auto& s) -> std::optional<std::shared_ptr<watcher::FolderLog>> {
      if (s->vault.root() != root) return std::nullopt;
      return s->watcher ? s->watcher->folder_log() : nullptr;
    });
    if (!log) return std::nullopt;
    // Both create their folders, in case they were removed meanwhile.
    journal::Journal::open(root);
    state::StateStore::open(root);
    return with_lock(*open, [&](auto& s) {
      vault::FolderChanges folders = *log ? (*log)->take() : vault::FolderChanges{};
      try {
        vault::Refresh changes = s->vault.refresh(&folders);
        s->index.apply(changes);
        return std::move(changes.listed);
      } catch (...) {
        if (*log) (*log)->mark_all();  // what was taken is not lost for the next refresh
        throw;
      }
    });
  });
}

util::Outcome<Opened> DocumentService::open_folder(const fs::path& path,
                                                   const std::function<void(watcher::EventReceiver)>& relay) {
  return util::caught<std::runtime_error>([&] { return open_folder_or_throw(path, relay); });
}

PinnedVault DocumentService::install(PinnedVault vault) {
  return VaultAccess::pin(open_.exchange(VaultAccess::shared(vault)));
}

void DocumentService::retire(PinnedVault pinned) {
  SharedVault vault = VaultAccess::shared(pinned);
  pinned = PinnedVault();
  if (!vault) return;
  std::optional<watcher::VaultWatcher> watch;
  {
    auto state = vault->lock();
    watch.swap(state->watcher);
  }
  watch.reset();  // the watch first, the state last
  vault.reset();
}

std::optional<DocumentService::Folder> DocumentService::folder() const {
  SharedVault open = current();
  if (!open) return std::nullopt;
  auto s = open->lock();
  return Folder{s->vault.root(), s.poisoned()};
}

util::Outcome<fs::path> DocumentService::root() const {
  return on_state(current(), OnPoisoned::Proceed, [](VaultState& s) { return s.vault.root(); });
}

util::Outcome<Document> DocumentService::read(std::string_view id) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { return s.vault.read(DocId::make(id)); });
}

util::Outcome<Saved> DocumentService::save(const DocId& id, const std::string& raw,
                                           const SaveOptions& options) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { return documents::save(s, id, raw, options); });
}

util::Outcome<std::vector<search::Hit>> DocumentService::search(std::string_view query, std::size_t limit) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { return s.index.search(query, limit); });
}

util::Outcome<std::optional<std::string>> DocumentService::read_value(std::string_view key) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { return s.state_store.read(key); });
}

util::Outcome<void> DocumentService::write_value(std::string_view key, std::string_view value) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { s.state_store.write(key, value); });
}

util::Outcome<void> DocumentService::journal(std::string_view id_text, std::optional<std::string_view> buffer,
                                             const std::optional<std::string>& base) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) {
    const DocId id = DocId::make(id_text);
    if (!buffer) return s.journal.clear(id);
    s.journal.record(id, *buffer, base ? base : disk_hash_or_none(s, id));
  });
}

util::Outcome<std::vector<journal::Entry>> DocumentService::recover_journal() const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) {
    auto entries = s.journal.recover();
    // An entry whose text the file holds is not offered (it stays until a save clears
    // it or a new record replaces it); one whose file cannot be read is.
    std::erase_if(entries, [&](const journal::Entry& entry) {
      std::optional<std::string> now = disk_hash_or_none(s, entry.doc_id);
      return now && !journal::holds_unsaved(entry, *now);
    });
    return entries;
  });
}

util::Outcome<std::vector<proposals::Proposal>> DocumentService::pending_proposals(const DocId& id) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { return s.proposals.pending_for(id); });
}

util::Outcome<Document> DocumentService::apply_proposal(std::uint64_t id) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { return documents::apply_proposal(s, id); });
}

util::Outcome<void> DocumentService::reject_proposal(std::uint64_t id) const {
  return on_state(current(), OnPoisoned::Proceed, [&](VaultState& s) { s.proposals.reject(id); });
}

}  // namespace quillo_core::documents

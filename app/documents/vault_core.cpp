#include "app/documents/vault_core.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/documents/vault_events.h"
#include "core/journal/journal.h"
#include "core/search/search.h"
#include "core/state/state.h"
#include "core/watcher/folder_log.h"
#include "core/watcher/watcher.h"

namespace quillo_app {

namespace {

std::filesystem::path canonical_or_throw(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) throw quillo_core::vault::VaultError::io(ec);
  return canonical;
}

}  // namespace

void require_same_vault(const std::filesystem::path& root, const std::filesystem::path& expected,
                        std::string_view changed) {
  const std::filesystem::path open = canonical_or_throw(root);
  const std::filesystem::path believed = canonical_or_throw(expected);
  if (open != believed) throw std::runtime_error(std::string(changed));
}

namespace fs = std::filesystem;
using quillo_core::rpc::SharedCore;
using quillo_core::util::with_lock;
using quillo_core::vault::DocMeta;
using quillo_core::vault::Vault;

namespace {

// One agent process stop while the new vault is installed; if one throws all the
// same, the others still run and the new vault is still installed.
template <class F>
void install_step(const char* what, F&& stop) {
  stop_step(what, "while opening a vault", std::forward<F>(stop));
}

// The open core, when it serves the folder `root` (canonical), and its watch's log
// of changed folders (null without a watch).
struct OpenCore {
  SharedCore core;
  std::shared_ptr<quillo_core::watcher::FolderLog> log;
};

OpenCore open_core_at(const AppStateHandle& state, const fs::path& root) {
  OpenCore open = [&] {
    auto s = state->lock();
    if (!s->vault) return OpenCore{};
    return OpenCore{s->vault->core, s->vault->watcher ? s->vault->watcher->folder_log() : nullptr};
  }();
  if (!open.core) return {};
  bool same = with_lock(*open.core, [&](auto& c) { return c->vault.root() == root; });
  return same ? open : OpenCore{};
}

}  // namespace

VaultSession& open_session(AppState& state) {
  if (!state.vault) throw NoVaultOpen();
  return *state.vault;
}

SharedCore core_of(AppStateLock& state) {
  auto s = state.lock();
  if (!s->vault) throw NoVaultOpen();
  return s->vault->core;
}

void drop_session(std::unique_ptr<VaultSession> session) {
  if (session) session->watcher.reset();
  session.reset();
}

std::vector<DocMeta> open_vault(const fs::path& path, const AppStateHandle& state,
                                const std::shared_ptr<AppHandle>& app, AgentProcesses& agents,
                                const AgentRuntimeHandle& runtime, std::unique_ptr<VaultSession>* replaced) {
  // The folder, with any missing parents (0777 before the umask); an existing one is fine.
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw quillo_core::vault::VaultError::io(ec);

  // The folder already open: the page refreshes its list after every change event.
  // The open vault lists again only the folders where the watch saw a change (every
  // folder when it cannot tell), by file stamps, and only the documents whose content
  // changed are read and re-indexed; pending proposals, their ids and the running
  // agents stay.
  fs::path root = fs::canonical(path, ec);
  if (OpenCore open = ec ? OpenCore{} : open_core_at(state, root); open.core) {
    // Both create their folders, in case they were removed meanwhile.
    quillo_core::journal::Journal::open(root);
    quillo_core::state::StateStore::open(root);
    return with_lock(*open.core, [&](auto& c) {
      quillo_core::vault::FolderChanges folders = open.log ? open.log->take() : quillo_core::vault::FolderChanges{};
      try {
        quillo_core::vault::Refresh changes = c->vault.refresh(&folders);
        c->index.apply(changes);
        return std::move(changes.listed);
      } catch (...) {
        if (open.log) open.log->mark_all();  // what was taken is not lost for the next refresh
        throw;
      }
    });
  }

  Vault vault = Vault::open(path);

  // One read of each document gives both its list entry and its index entry.
  std::vector<quillo_core::vault::ListedText> texts = vault.list_texts();
  auto index = quillo_core::search::SearchIndex::build(texts);
  std::vector<DocMeta> listed;
  listed.reserve(texts.size());
  for (auto& entry : texts) listed.push_back(std::move(entry.meta));
  auto journal = quillo_core::journal::Journal::open(vault.root());
  auto state_store = quillo_core::state::StateStore::open(vault.root());

  auto [sender, receiver] = quillo_core::watcher::event_channel();
  std::optional<quillo_core::watcher::VaultWatcher> watcher =
      quillo_core::watcher::VaultWatcher::start(vault.root(), std::move(sender));
  start_vault_relay(std::move(receiver), app);  // ends when `watcher` is dropped

  // Takes and gives back the agent-runtime lock by itself.
  if (auto stopped = agents.cancel_gemini_operations(runtime, app.get(), true); !stopped)
    throw std::runtime_error(stopped.error);

  // The new session; once swapped into the application state, this holds what the
  // previous vault leaves behind, which goes after the lock is given back. The agent
  // processes of the previous vault leave the agent runtime in the same step (its lock
  // taken after the application state's) and are stopped after both locks.
  auto session = std::make_unique<VaultSession>(
      VaultSession{std::move(journal), std::move(state_store),
                   quillo_core::rpc::make_core(std::move(vault), std::move(index)), std::move(watcher)});
  std::vector<std::shared_ptr<quillo_core::sidecar::Sidecar>> hosts;
  std::map<std::string, PiSlot> pi_slots;
  std::map<std::string, TurnLock> turns;
  {
    auto s = state->lock();
    auto locked = runtime->lock();
    for (std::size_t slot : {kAccountHostSlot, kApiKeyHostSlot}) {
      if (auto host = take_host(*locked, slot)) hosts.push_back(std::move(host));
    }
    pi_slots = std::exchange(locked->pi_slots, {});
    turns = std::exchange(locked->turn_locks, {});  // closing each lock file ends its hold
    s->vault.swap(session);
  }
  for (auto& host : hosts) install_step("an agent host", [&] { agents.shutdown_host(std::move(host)); });
  for (auto& [key, slot] : pi_slots) install_step("a coding agent", [&] { agents.shutdown_pi(std::move(slot)); });
  turns.clear();
  if (replaced) *replaced = std::move(session);
  else drop_session(std::move(session));
  return listed;
}

}  // namespace quillo_app

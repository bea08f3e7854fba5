#include "app/documents/vault_core.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/agents/agent_processes.h"
#include "app/agents/agent_runtime.h"
#include "app/bridge/app_handle.h"
#include "app/documents/vault_events.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::documents::DocumentService;
using quillo_core::documents::PinnedVault;
using quillo_core::util::Outcome;
using quillo_core::vault::DocMeta;

namespace {

// One agent process stop while the new vault is installed; if one throws all the
// same, the others still run and the new vault is still installed.
template <class F>
void install_step(const char* what, F&& stop) {
  stop_step(what, "while opening a vault", std::forward<F>(stop));
}

}  // namespace

Outcome<std::vector<DocMeta>> open_vault(const fs::path& path, const Services& services, PinnedVault* replaced) {
  using Result = Outcome<std::vector<DocMeta>>;
  DocumentService& documents = *services.documents;
  AgentProcesses& agents = *services.agents;
  const std::shared_ptr<AppHandle>& app = services.app;

  // The folder, with any missing parents (0777 before the umask); an existing one is fine.
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Result::fail(quillo_core::vault::VaultError::io(ec).what());

  // The folder already open: the page refreshes its list after every change event.
  // Pending proposals, their ids and the running agents stay.
  fs::path root = fs::canonical(path, ec);
  if (!ec) {
    auto listed = documents.refresh(root);
    QUILLO_TRY(listed);
    if (*listed) return Result::ok(std::move(**listed));
  }

  auto opened = DocumentService::open_folder(
      path, [&](quillo_core::watcher::EventReceiver events) { start_vault_relay(std::move(events), app); });
  QUILLO_TRY(opened);

  // Takes and gives back the agent-runtime lock by itself.
  QUILLO_TRY(agents.cancel_gemini_operations(services.agent_runtime, app.get(), GoogleStop::All));

  // The new vault is installed under the agent-runtime lock, in the same step as the
  // agent processes of the previous vault leave the agent runtime, so a request that
  // decides under that lock sees the vault change together with its hosts gone. They
  // are stopped after the lock is given back; once installed, `previous` holds what
  // the previous vault leaves behind, which goes after them.
  PinnedVault previous;
  AgentRuntime::Leaving leaving =
      services.agent_runtime->install_vault([&] { previous = documents.install(std::move(opened->vault)); });
  for (auto& host : leaving.hosts) install_step("an agent host", [&] { agents.shutdown_host(std::move(host)); });
  for (auto& [key, slot] : leaving.pi_slots) {
    install_step("a coding agent", [&, &slot = slot] { agents.shutdown_pi(std::move(slot)); });
  }
  leaving.turns.clear();  // closing each lock file ends its hold
  if (replaced) *replaced = std::move(previous);
  else DocumentService::retire(std::move(previous));
  return Result::ok(std::move(opened->listed));
}

}  // namespace quillo_app

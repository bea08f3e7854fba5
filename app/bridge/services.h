#pragma once
// The services the shell supplies to every command, and the context a command body
// runs in. This is the one file that knows every service; it names them by forward
// declaration only, so the dispatch layer depends on no feature. A body that uses a
// service includes that service's own header.
//
// Adding a service: forward-declare its type here, add a member to Services and an
// accessor to CommandContext, and fill the member in app/main.cpp (and in the
// headless dispatcher of the tests, tests/support/headless.cpp).
#include <memory>
#include <string>
#include <string_view>

namespace quillo_core::documents {
class DocumentService;                // core/documents/document_service.h
}

namespace quillo_app {

class AppHandle;                      // app/bridge/app_handle.h
class AgentProcesses;                 // app/agents/agent_processes.h
class AgentRuntime;                   // app/agents/agent_runtime.h
class FileDialogs;                    // app/documents/file_dialogs.h
namespace orvane_auth {
class OrvaneState;                    // app/orvane/orvane_state.h
}
namespace close_guard {
class Guard;                          // app/lifecycle/close_guard.h
}

// The agent runtime's records behind their own lock (AgentRuntime), shared.
using AgentRuntimeHandle = std::shared_ptr<AgentRuntime>;

// What a command answers when a lock it needs was left poisoned by a failed holder.
inline constexpr std::string_view kAppLockPoisoned = "Application lock poisoned";

// A close guard of its own, for a Services that is given none (made with the guard,
// app/lifecycle/close_guard.cpp).
std::shared_ptr<close_guard::Guard> new_close_guard();
// An empty agent runtime, for a Services that is given none (made with the runtime,
// app/agents/agent_runtime.cpp).
AgentRuntimeHandle new_agent_runtime();
// A document service of its own (no vault open), for a Services that is given none.
std::shared_ptr<quillo_core::documents::DocumentService> new_document_service();

// What the shell supplies to every command; never read from the arguments.
struct Services {
  std::shared_ptr<orvane_auth::OrvaneState> orvane;  // the Orvane state
  std::shared_ptr<AppHandle> app;                    // events, exit request, the main window
  std::shared_ptr<AgentProcesses> agents;            // stops agent processes (open_vault)
  // The close and quit guard (close_guard_ready, confirm_close).
  std::shared_ptr<close_guard::Guard> close_guard = new_close_guard();
  // The native file dialogs (pick_word, save_word, choose_document); none without a
  // window, and those commands then fail.
  std::shared_ptr<FileDialogs> dialogs = nullptr;
  // The agent runtime: its records and their lock (the agent-runtime lock).
  AgentRuntimeHandle agent_runtime = new_agent_runtime();
  // The open vault: documents, index, proposals, journal and state values behind the
  // vault lock, which is never taken while waiting for the agent-runtime lock.
  std::shared_ptr<quillo_core::documents::DocumentService> documents = new_document_service();
};

struct CommandContext {
  std::string name;  // the command's name
  Services services;

  orvane_auth::OrvaneState& orvane() const;
  AppHandle& app() const;
  AgentProcesses& agents() const;
  AgentRuntime& agent_runtime() const;
  close_guard::Guard& close_guard() const;
  // Throws when the shell supplied no file dialogs.
  FileDialogs& dialogs() const;
  quillo_core::documents::DocumentService& documents() const;
};

}  // namespace quillo_app

#include "app/bridge/services.h"

#include <stdexcept>

#include "app/agents/agent_processes.h"
#include "app/agents/agent_runtime.h"
#include "app/documents/file_dialogs.h"
#include "app/bridge/app_handle.h"
#include "app/lifecycle/close_guard.h"
#include "app/orvane/orvane_state.h"
#include "core/documents/document_service.h"

namespace quillo_app {

std::shared_ptr<close_guard::Guard> new_close_guard() { return std::make_shared<close_guard::Guard>(); }
AgentRuntimeHandle new_agent_runtime() { return std::make_shared<AgentRuntime>(); }
std::shared_ptr<quillo_core::documents::DocumentService> new_document_service() {
  return std::make_shared<quillo_core::documents::DocumentService>();
}

orvane_auth::OrvaneState& CommandContext::orvane() const { return *services.orvane; }
AppHandle& CommandContext::app() const { return *services.app; }
AgentProcesses& CommandContext::agents() const { return *services.agents; }
AgentRuntime& CommandContext::agent_runtime() const { return *services.agent_runtime; }
close_guard::Guard& CommandContext::close_guard() const { return *services.close_guard; }
quillo_core::documents::DocumentService& CommandContext::documents() const { return *services.documents; }

FileDialogs& CommandContext::dialogs() const {
  if (!services.dialogs) throw std::runtime_error("no file dialogs in this window");
  return *services.dialogs;
}

}  // namespace quillo_app

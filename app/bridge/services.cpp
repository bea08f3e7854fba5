/*
 * Gives command bodies references to the services their context holds, and makes the document
 * service a Services starts with by default.
 */
#include "app/bridge/services.h"

#include <stdexcept>

#include "core/documents/document_service.h"

namespace quillo_app {

std::shared_ptr<quillo_core::documents::DocumentService> new_document_service() {
  return std::make_shared<quillo_core::documents::DocumentService>();
}

// Orvane, app and agents have no default in Services, so the shell must set them before a body
// asks: the accessors dereference directly.
orvane_auth::OrvaneState& CommandContext::orvane() const { return *services.orvane; }
AppHandle& CommandContext::app() const { return *services.app; }
AgentProcesses& CommandContext::agents() const { return *services.agents; }
AgentRuntime& CommandContext::agent_runtime() const { return *services.agent_runtime; }
close_guard::Guard& CommandContext::close_guard() const { return *services.close_guard; }
quillo_core::documents::DocumentService& CommandContext::documents() const { return *services.documents; }

FileDialogs& CommandContext::dialogs() const {
  // Dialogs may be null; the throw becomes the command's failure answer.
  if (!services.dialogs) throw std::runtime_error("no file dialogs in this window");
  return *services.dialogs;
}

}  // namespace quillo_app

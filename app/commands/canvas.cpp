#include "app/commands/canvas.h"

#include "app/bridge/errors.h"
#include "core/documents/document_service.h"
#include "core/config/config_dir.h"
#include "core/conversation/canvas.h"
#include "core/vault/vault.h"

namespace quillo_app {

using quillo_core::util::with_lock;

void claim_canvas_ownership_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    quillo_core::documents::SharedVault open = context.documents().current();
    if (!open) return Reply::error_text("No workspace is open.");
    return with_lock(*open, [&](auto& core) {
      const std::string& document = args.text("document_id");
      // Only that the document exists and can be read matters, not its content.
      core->vault.read(quillo_core::vault::DocId::make(document));
      auto config_dir = quillo_core::config::resolve_config_dir();
      if (!config_dir) return Reply::error_text(config_dir.error);
      quillo_core::conversation::claim_canvas(*config_dir, core->vault.root(), args.text("canvas_slug"), document);
      return Reply::null();
    });
  });
}

}  // namespace quillo_app

#include "app/commands/canvas.h"

#include "app/bridge/errors.h"
#include "core/documents/document_service.h"
#include "core/config/config_dir.h"
#include "core/conversation/canvas.h"
#include "core/vault/vault.h"

namespace quillo_app {

void claim_canvas_ownership_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    // The claim has its own lock file; the vault lock is held only for the folder and
    // the read.
    const auto folder = context.documents().folder();
    if (!folder) return Reply::error_text("No workspace is open.");
    const std::string& document = args.text("document_id");
    // Only that the document exists and can be read matters, not its content.
    if (auto read = context.documents().read(document); !read) return Reply::error_text(read.error);
    auto config_dir = quillo_core::config::resolve_config_dir();
    if (!config_dir) return Reply::error_text(config_dir.error);
    quillo_core::conversation::claim_canvas(*config_dir, folder->root, args.text("canvas_slug"), document);
    return Reply::null();
  });
}

}  // namespace quillo_app

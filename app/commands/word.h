#pragma once
// The Word file commands and the document chooser. The two that store into the vault
// run on the main thread inside the call; the three dialog commands start on the main
// thread and answer from the dialog's response.
#include "app/bridge/registry.h"

namespace quillo_app {

void import_word_asset_command(Args& args, const CommandContext& context, Responder respond);
void preserve_word_original_command(Args& args, const CommandContext& context, Responder respond);
void pick_word_command(Args& args, const CommandContext& context, Responder respond);
void save_word_command(Args& args, const CommandContext& context, Responder respond);
void choose_document_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

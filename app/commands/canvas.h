#pragma once
// claim_canvas_ownership: binds a saved canvas's slug to the first document that
// claims it, before the page opens that canvas's history.
#include "app/bridge/call.h"
#include "app/bridge/registry.h"

namespace quillo_app {

// The claim takes its own lock file; the vault lock is held only to read the folder
// and the document. "No workspace is open." without a vault; the document id must be valid and the
// document readable (the vault's own error texts); then the configuration folder
// (its error text) and the claim (quillo_core::conversation::claim_canvas). Answers
// null on success.
void claim_canvas_ownership_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

#pragma once
// The company-preference commands: whether a document opts into Brand Loom and which
// company workflow site it is bound to. The reads run on the main thread; the sets
// run on the worker pool, in the Orvane frame when they need the service client.
#include "app/bridge/registry.h"

namespace quillo_app {

// The document's Brand Loom preference (`document_id`), or null.
void brand_loom_read_command(Args& args, const CommandContext& context, Responder respond);
// Switches Brand Loom on (`enabled` true: for the organization of the live
// connection) or off (the service client is not touched) for `document_id`.
void brand_loom_set_command(Args& args, const CommandContext& context, Responder respond);
// The document's company workflow preference (`document_id`), or null.
void company_workflow_read_command(Args& args, const CommandContext& context, Responder respond);
// Binds `document_id` to the workflow of `site_id`, or unbinds it (`site_id` null or
// absent); the service client is needed either way.
void company_workflow_set_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

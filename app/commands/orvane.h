#pragma once
// The Orvane commands, each in the Orvane frame (app/orvane/frame.h).
#include "app/bridge/registry.h"

namespace quillo_app {

// The connection status, refreshed by a connection request unless a sign-in is
// pending.
void orvane_status_command(Args& args, const CommandContext& context, Responder respond);
// Starts a browser sign-in for a fresh connection (the saved one is removed first),
// or joins the pending one; replies with the connection status.
void orvane_connect_command(Args& args, const CommandContext& context, Responder respond);
// Abandons a pending sign-in; replies with the connection status.
void orvane_cancel_command(Args& args, const CommandContext& context, Responder respond);
// Forgets the saved connection, then revokes it on the service; replies with the
// connection status (the outcome of the revocation is its error).
void orvane_disconnect_command(Args& args, const CommandContext& context, Responder respond);
// One page of the workspace's site list (`cursor` optional).
void orvane_sites_command(Args& args, const CommandContext& context, Responder respond);
// One page of a site's page list (`siteId`, `cursor` optional).
void orvane_pages_command(Args& args, const CommandContext& context, Responder respond);
// One page of a site with its source (`siteId`, `pageId`).
void orvane_page_command(Args& args, const CommandContext& context, Responder respond);
// A site's brand context (`siteId`).
void orvane_context_command(Args& args, const CommandContext& context, Responder respond);
// A site's stored audit, in its command reply form.
void orvane_audit_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

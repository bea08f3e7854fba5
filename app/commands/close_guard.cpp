/*
 * Passes the page's two close signals on to the context's guard and then answers null; only the
 * confirmation needs the app handle too.
 */
#include "app/commands/close_guard.h"

#include "app/bridge/app_handle.h"
#include "app/lifecycle/close_guard.h"

namespace quillo_app {

void close_guard_ready_command(Args&, const CommandContext& context, Responder respond) {
  context.close_guard().ready();
  respond(Reply::null());
}

void confirm_close_command(Args&, const CommandContext& context, Responder respond) {
  context.close_guard().confirm_close(context.app());
  respond(Reply::null());
}

}  // namespace quillo_app

#pragma once
// The close guard's two commands: the page announces that it listens for
// quillo://before-close, and it confirms that it saved.
#include "app/bridge/registry.h"

namespace quillo_app {

// close_guard_ready: arms the close guard; answers null.
void close_guard_ready_command(Args& args, const CommandContext& context, Responder respond);
// confirm_close: lets the pending close or exit go ahead; answers null in every case.
void confirm_close_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

#pragma once
// The provider sign-in commands: auth_start, auth_respond and auth_cancel.
#include "app/bridge/registry.h"

namespace quillo_app {

// auth.cpp
void auth_start_command(Args& args, const CommandContext& context, Responder respond);
void auth_respond_command(Args& args, const CommandContext& context, Responder respond);
void auth_cancel_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

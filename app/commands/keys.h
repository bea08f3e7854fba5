#pragma once
// The API key and sign-out commands: set_api_key, delete_api_key and sign_out.
#include "app/bridge/registry.h"

namespace quillo_app {

// keys.cpp
void set_api_key_command(Args& args, const CommandContext& context, Responder respond);
void delete_api_key_command(Args& args, const CommandContext& context, Responder respond);
void sign_out_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

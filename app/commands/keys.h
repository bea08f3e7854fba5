#pragma once
// The API key and sign-out commands: set_api_key, delete_api_key and sign_out.
#include "app/bridge/registry.h"
#include "core/verify/verify.h"

namespace quillo_app {

// keys.cpp
void set_api_key_command(Args& args, const CommandContext& context, Responder respond);
// The set_api_key body checking keys at `origins` in place of the providers' own (tests,
// and the start-up of an automation run).
Handler set_api_key_checked_at(quillo_core::verify::Origins origins);
void delete_api_key_command(Args& args, const CommandContext& context, Responder respond);
void sign_out_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

#pragma once
// The agent runtime's commands.
#include "app/bridge/registry.h"

namespace quillo_app {

// agent.cpp
void agent_prompt_command(Args& args, const CommandContext& context, Responder respond);
void agent_cancel_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

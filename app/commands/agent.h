#pragma once
// The agent runtime's commands.
#include "app/bridge/registry.h"
#include "core/brand_loom/authorize.h"

namespace quillo_app {

class EngineCalls;

// agent.cpp
void agent_prompt_command(Args& args, const CommandContext& context, Responder respond);
// The body of agent_prompt with the company context authorized by `company` and the
// request handed to `engines`; the command runs it with the real checks and engines.
void agent_prompt_with(const quillo_core::brand_loom::Authorizer& company, const EngineCalls& engines, Args& args,
                       const CommandContext& context, Responder respond);
void agent_cancel_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

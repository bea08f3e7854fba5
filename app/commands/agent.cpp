/*
 * Carries the agent commands from decoded arguments to the agent runtime. A prompt is gathered
 * into one request, with its conversation parsed first, and passed to agent_prompt_inner, whose
 * outcome becomes the reply. A cancel goes straight to cancel_agent.
 */
#include "app/commands/agent.h"

#include <string>
#include <utility>

#include "app/agents/cancel.h"
#include "app/agents/request_entry.h"
#include "core/util/record.h"

namespace quillo_app {

void agent_prompt_command(Args& args, const CommandContext& context, Responder respond) {
  // Both temporaries end with this call, so work that outlives it must not keep references to
  // them.
  agent_prompt_with(quillo_core::brand_loom::Authorizer(), EngineCalls(), args, context, std::move(respond));
}

void agent_prompt_with(const quillo_core::brand_loom::Authorizer& company, const EngineCalls& engines, Args& args,
                       const CommandContext& context, Responder respond) {
  // An absent or null conversation leaves the request's own default in place.
  AgentPromptArgs request;
  // A malformed conversation is an argument error, answered before anything else.
  if (const json& conversation = args.value("conversation"); !conversation.is_null()) {
    try {
      request.conversation = quillo_core::conversation::conversation_request_from_json(conversation);
    } catch (const quillo_core::util::RecordError& e) {
      // Worded like the other argument errors and answered here, because a throw would get the
      // command's failure text instead.
      respond(Reply::error_text("invalid args `conversation` for command `" + context.name + "`: " + e.what()));
      return;
    }
  }
  request.session_id = args.text("session_id");
  request.prompt = args.text("prompt");
  request.doc_id = args.opt_text("doc_id");
  request.profile_name = args.opt_text("profile_name");
  request.model = args.opt_text("model");
  // An absent list and an empty one become the same request.
  request.reference_paths = args.opt_texts("reference_paths").value_or(std::vector<std::string>{});
  request.context_document_id = args.opt_text("context_document_id");

  // Anything thrown on the way is answered with the command's interruption text.
  auto done = agent_prompt_inner(context.services, std::move(request), company, engines);
  respond(done ? Reply::null() : Reply::error_text(done.error));
}

void agent_cancel_command(Args& args, const CommandContext& context, Responder respond) {
  // An absent or null session id names the empty session.
  cancel_agent(context.services, args.opt_text("session_id").value_or(""));
  // Answers null once cancel_agent returns, without saying whether a run was stopped.
  respond(Reply::null());
}

}  // namespace quillo_app

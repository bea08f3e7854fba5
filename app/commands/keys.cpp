/*
 * Sets, deletes and signs out provider credentials through the agent runtime, replying with a
 * value, null or the failure's text. The two ways of setting a key share one helper and differ
 * only in the optional check origins they hand it. Sign-out has an extra first step for the Google
 * account provider before the step common to the providers.
 */
#include "app/commands/keys.h"

#include <optional>
#include <string>
#include <utility>

#include "app/agents/api_keys.h"
#include "app/agents/profiles.h"
#include "app/agents/agent_runtime.h"
#include "core/gemini_account/account_store.h"

namespace quillo_app {

namespace {

void set_key(Args& args, const CommandContext& context, const std::optional<quillo_core::verify::Origins>& origins,
             const Responder& respond) {
  auto check = set_api_key(context.services.agent_runtime, args.text("provider"), args.text("key"), origins);
  respond(check ? Reply::value(quillo_core::verify::key_check_json(*check)) : Reply::error_text(check.error));
}

}  // namespace

void set_api_key_command(Args& args, const CommandContext& context, Responder respond) {
  set_key(args, context, std::nullopt, respond);
}

Handler set_api_key_checked_at(quillo_core::verify::Origins origins) {
  // The handler owns the origins it was built with, so it can outlive this call and use them again
  // on later calls.
  return [origins = std::move(origins)](Args& args, const CommandContext& context, Responder respond) {
    set_key(args, context, origins, respond);
  };
}

void delete_api_key_command(Args& args, const CommandContext& context, Responder respond) {
  auto deleted = delete_api_key(context.services.agent_runtime, args.text("provider"));
  respond(deleted ? Reply::null() : Reply::error_text(deleted.error));
}

void sign_out_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& provider = args.text("provider");
  if (auto known = check_provider(provider); !known) return respond(Reply::error_text(known.error));
  // This step must succeed before the blocking sign-out; on failure its error is the reply and
  // sign_out_blocking is not reached.
  if (provider == quillo_core::gemini_account::kGoogleAccountProvider) {
    if (auto begun = context.agent_runtime().begin_google_sign_out(); !begun) {
      return respond(Reply::error_text(begun.error));
    }
  }
  auto done = sign_out_blocking(context.services.agent_runtime, provider);
  respond(done ? Reply::null() : Reply::error_text(done.error));
}

}  // namespace quillo_app

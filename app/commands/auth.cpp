#include "app/commands/auth.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "app/agents/agent_processes.h"
#include "app/agents/config_folder.h"
#include "app/agents/gemini_login.h"
#include "app/agents/host_prompt.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/sign_in.h"
#include "app/agents/agent_runtime.h"
#include "core/config/config.h"
#include "core/gemini_account/account_store.h"
#include "core/sidecar/sidecar.h"
#include "core/util/child_process.h"
#include "core/util/excerpt.h"

namespace quillo_app {

namespace {

using Done = quillo_core::util::Outcome<void>;

// How long the user's answer may wait for the Claude tool to take it.
constexpr std::chrono::milliseconds kAnswerLimit{10'000};

Reply reply_of(const Done& done) { return done ? Reply::null() : Reply::error_text(done.error); }

// The Codex sign-in, which runs in the account slot's agent host.
Done codex_sign_in(const CommandContext& context, const std::string& provider) {
  auto home = codex_home();
  QUILLO_TRY(home);
  auto codex = codex_binary();
  QUILLO_TRY(codex);
  auto home_text = path_string(*home);
  QUILLO_TRY(home_text);
  auto codex_text = path_string(*codex);
  QUILLO_TRY(codex_text);
  try {
    return sidecar_write(context.services, CodexSignIn{provider, *home_text, *codex_text});
  } catch (const AppLockPoisoned& e) {
    return Done::fail(e.what());
  }
}

// The Google sign-in: reserved under the lock, then started; the outcome arrives as
// events. A start that fails leaves no reservation of its own behind.
Done google_sign_in(const CommandContext& context, const std::optional<std::string>& project) {
  auto normalised = quillo_core::gemini_account::validate_project(project);
  QUILLO_TRY(normalised);
  auto runtime = gemini_control_runtime();
  QUILLO_TRY(runtime);
  auto reservation = context.agent_runtime().reserve_google_sign_in();
  QUILLO_TRY(reservation);
  const std::shared_ptr<CancelToken> reserved = std::move(*reservation);
  Done started = Done::ok();
  try {
    started = start_gemini_login(context.services.app, context.services.agent_runtime, *normalised, reserved, *runtime);
  } catch (const std::exception& e) {
    started = Done::fail(e.what());
  }
  if (!started) context.agent_runtime().give_up_google_sign_in(reserved);
  return started;
}

Done start(const CommandContext& context, const std::string& provider, const std::optional<std::string>& project) {
  const auto& known = quillo_core::config::kProviderIds;
  if (std::find(std::begin(known), std::end(known), provider) == std::end(known)) {
    return Done::fail("unknown provider: " + quillo_core::util::excerpt(provider));
  }
  if (provider == "google-gemini-cli") return google_sign_in(context, project);
  // Any other sign-in first stops a reserved or running Google sign-in.
  if (auto cancelled = context.agents().cancel_gemini_operations(context.services.agent_runtime, &context.app(), GoogleStop::SignIn);
      !cancelled) {
    return cancelled;
  }
  if (provider == "anthropic") return claude_login(context.services.app, context.services.agent_runtime);
  if (provider == "openai-codex") return codex_sign_in(context, provider);
  return Done::fail(provider + " connects with an API key, not an account");
}

Done respond_to(const CommandContext& context, const std::string& value) {
  // The Claude tool's input is written through a copy of it taken under the lock,
  // so the write waits for the tool without the lock.
  auto claude = context.agent_runtime().claude_answer();
  if (!claude) return Done::fail(claude.error);
  if (!claude->signing_in) return sidecar_write(context.services, SignInAnswer{value});
  if (!claude->asking) return Done::fail("the sign-in is not asking for anything");
  try {
    if (claude->input.get() < 0) throw std::system_error(errno, std::generic_category());
    quillo_core::util::write_within(claude->input.get(), value + "\n", kAnswerLimit);
  } catch (const std::system_error&) {
    return Done::fail("the sign-in is no longer listening");
  }
  return Done::ok();
}

Done cancel(const CommandContext& context) {
  // A reserved or running Google sign-in comes first.
  auto google = context.agent_runtime().request_google_sign_in_cancel();
  if (!google) return Done::fail(google.error);
  if (*google) return cancel_gemini_login_generation(context.services.agent_runtime, &context.app(), **google);
  if (auto taken = cancel_login(context.agent_runtime(), context.app())) {
    end_claude_login(std::move(*taken));
    return Done::ok();
  }
  try {
    return sidecar_write(context.services, SignInStop{});
  } catch (const AppLockPoisoned& e) {
    return Done::fail(e.what());
  }
}

}  // namespace

void auth_start_command(Args& args, const CommandContext& context, Responder respond) {
  respond(reply_of(start(context, args.text("provider"), args.opt_text("projectId"))));
}

void auth_respond_command(Args& args, const CommandContext& context, Responder respond) {
  respond(reply_of(respond_to(context, args.text("value"))));
}

void auth_cancel_command(Args&, const CommandContext& context, Responder respond) {
  respond(reply_of(cancel(context)));
}

}  // namespace quillo_app

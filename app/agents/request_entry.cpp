#include "app/agents/request_entry.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/agents/agent_runtime.h"
#include "app/agents/conversations.h"
#include "app/agents/prompt_addons.h"
#include "core/brand_loom/authorize.h"
#include "core/brand_loom/receipt.h"
#include "core/company/error.h"
#include "core/config/config_dir.h"
#include "core/documents/document_service.h"
#include "core/engine/engine.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::company::BrandLoomError;
using quillo_core::config::AuthMethod;
using quillo_core::config::Config;
using quillo_core::documents::kNoVaultOpen;
using quillo_core::config::ModelProfile;
using quillo_core::engine::Engine;
using quillo_core::util::Outcome;

namespace {

using Done = Outcome<void>;

// The model override passes when it is at most 256 bytes, is not blank and holds no
// control character anywhere (its ends included); it is then used exactly as sent.
bool valid_model_override(const std::string& model) {
  return model.size() <= kMaxModelOverride && !quillo_core::util::trim_white_space(model).empty() &&
         !quillo_core::util::has_control_char(model);
}

// The request profile, or the text that refuses the frame's choice.
Outcome<ModelProfile> choose_profile(const Config& config, const AgentPromptArgs& args) {
  using Result = Outcome<ModelProfile>;
  ModelProfile chosen;
  if (args.profile_name) {
    const ModelProfile* found = nullptr;
    for (const ModelProfile& p : config.profiles) {
      if (p.name == *args.profile_name) {
        found = &p;
        break;
      }
    }
    if (!found) return Result::fail(kProviderGone);
    chosen = *found;
    if (args.model) {
      if (!valid_model_override(*args.model)) return Result::fail(kInvalidFrameModel);
      chosen.model = *args.model;
    }
  } else {
    const ModelProfile* fallback = config.default_profile();
    if (!fallback) return Result::fail(kNoProfile);
    if (args.model) return Result::fail(kInvalidFrameModel);
    chosen = *fallback;
  }
  QUILLO_TRY(quillo_core::engine::validate_route(chosen.provider, chosen.auth));
  return Result::ok(std::move(chosen));
}

// Any load failure reads as a file without profiles.
Config load_profiles(const fs::path& config_dir) {
  try {
    return Config::load(config_dir / "models.json");
  } catch (const std::exception&) {
    return Config{};
  }
}

// The context_status event: the receipt as compact JSON text. Emitting never fails
// the request.
void emit_context_status(AppHandle& app, const std::string& session_id,
                         const quillo_core::brand_loom::BrandLoomScope& scope) {
  quillo_core::util::json payload = quillo_core::util::json::object();
  payload["session_id"] = session_id;
  payload["kind"] = "context_status";
  payload["data"] = quillo_core::util::dump(quillo_core::brand_loom::receipt(scope));
  try {
    app.emit_value("agent:stream", payload);
  } catch (const std::exception&) {
  }
}

// Gives up the turn an engine claimed when the request did not reach it, also when
// the engine threw.
class ClaimedTurn {
 public:
  ClaimedTurn(AgentRuntime& state, const std::string& session_id) : state_(state), session_id_(session_id) {}
  ~ClaimedTurn() {
    if (claimed && !dispatched) state_.release_turn(session_id_);
  }
  ClaimedTurn(const ClaimedTurn&) = delete;
  ClaimedTurn& operator=(const ClaimedTurn&) = delete;

  bool claimed = false;
  bool dispatched = false;

 private:
  AgentRuntime& state_;
  const std::string& session_id_;
};

// Lets go of the request's cancellation token when the request entry returns, also
// when an engine threw.
class HeldToken {
 public:
  HeldToken(AgentRuntime& state, const std::string& session_id, std::shared_ptr<CancelToken> token)
      : state_(state), session_id_(session_id), token_(std::move(token)) {}
  ~HeldToken() { state_.release_request_token(session_id_, token_); }
  HeldToken(const HeldToken&) = delete;
  HeldToken& operator=(const HeldToken&) = delete;

 private:
  AgentRuntime& state_;
  const std::string& session_id_;
  std::shared_ptr<CancelToken> token_;
};

}  // namespace

Done EngineCalls::host_prompt(const Services& services, const PromptRequest& request, const EngineChoice& choice,
                              const std::string& provider_key, bool& turn_claimed) const {
  return quillo_app::host_prompt(services, request, choice, provider_key, turn_claimed);
}

Done EngineCalls::pi_prompt(const Services& services, const ModelProfile& profile, const PromptRequest& request,
                            bool& turn_claimed) const {
  return quillo_app::pi_prompt(services, profile, request, turn_claimed);
}

Done agent_prompt_inner(const Services& services, AgentPromptArgs args,
                        const quillo_core::brand_loom::Authorizer& company, const EngineCalls& engines) {
  const std::shared_ptr<AppHandle>& app = services.app;
  const AgentRuntimeHandle& runtime = services.agent_runtime;
  orvane_auth::OrvaneState& orvane = *services.orvane;
  // 1. The open vault's root folder.
  const auto folder = services.documents->folder();
  if (!folder) return Done::fail(std::string(kNoVaultOpen));
  const fs::path root = folder->root;

  // 2. The service client, made on first use; its construction error as it stands.
  std::shared_ptr<quillo_core::orvane::BrandLoomSearch> client;
  try {
    client = orvane.client();
  } catch (const std::exception& e) {
    return Done::fail(e.what());
  }

  // 3. The profile file.
  auto config_dir = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(config_dir);
  const Config config = load_profiles(*config_dir);

  // 4. The profile: held, reported only after the company context and cancellation.
  Outcome<ModelProfile> chosen = choose_profile(config, args);

  std::optional<quillo_core::brand_loom::BrandLoomScope> scope;
  try {
    // 5. Company context, for the chosen profile's provider and auth.
    std::string provider = chosen ? chosen->provider : "fixture";
    std::string auth_mode = chosen ? std::string(quillo_core::config::auth_text(chosen->auth)) : "fixture";
    scope = company.prepare_authorized(root, args.doc_id, args.context_document_id, *client, provider, auth_mode);
    // 6. A conversation whose company context changed starts a new generation.
    if (args.conversation) {
      args.conversation = company.isolate_conversation(root, args.doc_id.value_or(""), *args.conversation, scope);
    }
  } catch (const BrandLoomError& e) {
    return Done::fail(e.what());
  }

  // 7. The company receipt goes out now, and its instructions lead the prompt.
  if (scope) {
    emit_context_status(*app, args.session_id, *scope);
    args.prompt = quillo_core::brand_loom::instructions(*scope) + "\n\n" + args.prompt;
  }

  // 9. The installed skills lead everything; the extension runner is given the
  //    extensions, which the runtime offers.
  auto skills_dir = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(skills_dir);
  PromptAddons addons = prompt_addons(*skills_dir / "addons");
  runtime->extensions().sync(addons.extensions);
  if (!addons.skills.empty()) {
    args.prompt = addons.skills + "\n\nCurrent request and document context:\n" + args.prompt;
  }

  // 10. A cancellation that came before the prompt started is honoured once; else the
  //     request takes its token, which the engine looks at until the prompt is out.
  std::shared_ptr<CancelToken> cancel = runtime->reserve_request_token(args.session_id);
  if (!cancel) return Done::fail(kStoppedBeforeStart);
  HeldToken held(*runtime, args.session_id, cancel);

  PromptRequest request;
  request.session_id = args.session_id;
  request.cancel = std::move(cancel);
  request.prompt = std::move(args.prompt);
  request.doc_id = std::move(args.doc_id);
  request.reference_paths = std::move(args.reference_paths);  // 8. absent: none
  request.conversation = std::move(args.conversation);
  request.scope = std::move(scope);
  request.extensions = std::move(addons.extensions);

  // 15. A turn claimed by a call that then fails (or throws) is given up.
  ClaimedTurn turn(*runtime, request.session_id);
  auto dispatched = [&](Done done) {
    turn.dispatched = static_cast<bool>(done);
    return done;
  };

  // 11. The test mode sends everything to the agent host's Claude engine.
  const auto env = quillo_core::util::EnvVars::current();
  if (auto mode = env.get(quillo_core::engine::kAgentModeVar); mode && quillo_core::util::is_valid_utf8(*mode)) {
    request.env = {{std::string(quillo_core::engine::kAgentModeVar), std::string(*mode)}};
    EngineChoice choice;
    choice.engine = "claude";
    return dispatched(engines.host_prompt(services, request, choice, std::string(quillo_core::engine::kEchoProviderKey),
                                          turn.claimed));
  }

  // 12. Outside the test mode the profile's refusal counts now.
  QUILLO_TRY(chosen);
  const ModelProfile& profile = *chosen;

  // 13. The key environment of an API-key profile.
  if (profile.auth == AuthMethod::ApiKey) {
    auto pairs = provider_key_env(profile.provider);
    QUILLO_TRY(pairs);
    request.env = std::move(*pairs);
  }

  // 14. The engine.
  const Engine engine = quillo_core::engine::engine_for(profile);
  const std::string provider_key = quillo_core::engine::provider_key(profile);
  switch (engine) {
    case Engine::ClaudeSdk:
    case Engine::Codex:
    case Engine::GeminiCli: {
      auto choice = EngineChoice::of(engine, profile);
      QUILLO_TRY(choice);
      return dispatched(engines.host_prompt(services, request, *choice, provider_key, turn.claimed));
    }
    case Engine::Pi:
      return dispatched(engines.pi_prompt(services, profile, request, turn.claimed));
    case Engine::Unsupported:
      break;
  }
  return Done::fail(kNeedsGoogleSignIn);
}

}  // namespace quillo_app

#include "app/agents/host_prompt.h"

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "app/agents/config_folder.h"
#include "app/agents/conversations.h"
#include "app/agents/gemini_login.h"
#include "app/agents/keychain_images.h"
#include "app/agents/request_entry.h"
#include "app/agents/runtime.h"
#include "app/agents/state_lock.h"
#include "app/agents/stream_relay.h"
#include "app/documents/vault_core.h"
#include "app/orvane/orvane_state.h"
#include "core/brand_loom/scope.h"
#include "core/config/config_dir.h"
#include "core/conversation/conversation.h"
#include "core/rpc/dispatcher.h"
#include "core/sidecar/sidecar.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::config::ConfigError;
using quillo_core::engine::Engine;
using quillo_core::sidecar::Sidecar;
using quillo_core::sidecar::SidecarError;
using quillo_core::util::json;
using quillo_core::util::Outcome;

namespace {

Outcome<fs::path> account_home(const char* name) {
  auto config = quillo_core::config::dirs_next_config_dir();
  if (!config) return Outcome<fs::path>::fail(config.error);
  return private_dir(*config / name);
}

}  // namespace

Outcome<fs::path> claude_config_dir() { return account_home("claude"); }
Outcome<fs::path> codex_home() { return account_home("codex"); }

Outcome<EngineChoice> EngineChoice::of(Engine engine, const quillo_core::config::ModelProfile& profile) {
  using Result = Outcome<EngineChoice>;
  EngineChoice choice;
  choice.model = profile.model;
  switch (engine) {
    case Engine::ClaudeSdk: {
      choice.engine = "claude";
      // Without the tool the host uses its own copy; no error is reported for it.
      if (auto tool = claude_binary()) {
        if (auto text = path_string(*tool)) choice.claude_bin = *text;
      }
      return Result::ok(std::move(choice));
    }
    case Engine::Codex: {
      choice.engine = "codex";
      auto home = quillo_app::codex_home();
      if (!home) return Result::fail(home.error);
      auto home_text = path_string(*home);
      if (!home_text) return Result::fail(home_text.error);
      auto tool = codex_binary();
      if (!tool) return Result::fail(tool.error);
      auto tool_text = path_string(*tool);
      if (!tool_text) return Result::fail(tool_text.error);
      choice.codex_home = *home_text;
      choice.codex_bin = *tool_text;
      return Result::ok(std::move(choice));
    }
    case Engine::GeminiCli: {
      choice.engine = "gemini";
      auto config = quillo_core::config::dirs_next_config_dir();
      if (!config) return Result::fail(config.error);
      const quillo_core::gemini_account::AccountStore store(*config);
      auto connected = store.connected();
      if (!connected) return Result::fail(connected.error);
      if (!*connected) return Result::fail(kGoogleNotConnected);
      auto runtime = gemini_control_runtime();
      if (!runtime) return Result::fail(runtime.error);
      auto home = store.home(**connected);
      if (!home) return Result::fail(home.error);
      auto home_text = path_string(*home);
      if (!home_text) return Result::fail(home_text.error);
      auto node_text = path_string(runtime->node);
      if (!node_text) return Result::fail(node_text.error);
      auto cli_text = path_string(runtime->gemini_bundle);
      if (!cli_text) return Result::fail(cli_text.error);
      choice.gemini_home = std::move(*home_text);
      choice.gemini_node = std::move(*node_text);
      choice.gemini_cli = std::move(*cli_text);
      choice.gemini_project = (*connected)->project_id;
      choice.gemini_connection = std::move(**connected);
      return Result::ok(std::move(choice));
    }
    case Engine::Unsupported:
    case Engine::Pi:
      break;
  }
  return Result::fail(kEngineNotHosted);
}

Outcome<EnvPairs> provider_key_env(std::string_view provider, quillo_core::config::KeyStore& keys) {
  using Result = Outcome<EnvPairs>;
  auto var = quillo_core::config::api_key_env_var(provider);
  if (!var) return Result::ok({});
  std::optional<std::string> key;
  try {
    key = keys.get(quillo_core::config::keychain_account(provider));
  } catch (const ConfigError& e) {
    return Result::fail(e.what());
  }
  if (!key) return Result::ok({});
  return Result::ok({{std::string(*var), std::move(*key)}});
}

Outcome<EnvPairs> provider_key_env(std::string_view provider) {
  quillo_core::config::KeychainStore keys;
  return provider_key_env(provider, keys);
}

namespace {

using Done = Outcome<void>;

// The agent host's main script in the resource folder, and in the source tree for a
// run without one (relative to app/).
constexpr const char* kBundledHostMain = "sidecar/src/main.ts";
constexpr const char* kSourceHostMain = "../sidecar/src/main.ts";

std::string lossy_text(const fs::path& path) { return quillo_core::util::utf8_lossy(path.native()); }

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// For the life of a request of the API-key or Google slot, that slot's host sits in
// the account slot and the account slot's own host is kept aside; every way out,
// exceptions included, moves them back.
class SlotExchange {
 public:
  SlotExchange(AgentRuntimeState& agents, std::size_t slot) : agents_(agents), slot_(slot) {
    if (slot_ == kAccountHostSlot) return;
    kept_ = std::move(agents_.host_slots[kAccountHostSlot]);
    agents_.host_slots[kAccountHostSlot] = std::move(agents_.host_slots[slot_]);
  }
  ~SlotExchange() {
    if (slot_ == kAccountHostSlot) return;
    agents_.host_slots[slot_] = std::move(agents_.host_slots[kAccountHostSlot]);
    agents_.host_slots[kAccountHostSlot] = std::move(kept_);
  }
  SlotExchange(const SlotExchange&) = delete;
  SlotExchange& operator=(const SlotExchange&) = delete;

 private:
  AgentRuntimeState& agents_;
  std::size_t slot_;
  std::shared_ptr<Sidecar> kept_;
};

// Takes the account slot's host out and shuts it down (under the caller's lock);
// the answer is `error`'s text.
Done drop_failed_host(AppState& state, const SidecarError& error) {
  if (auto host = std::move(state.agents.host_slots[kAccountHostSlot])) host->shutdown();
  return Done::fail(error.what());
}

Done write_to_host(AppState& state, std::string_view method, const json& params) {
  auto& host = state.agents.host_slots[kAccountHostSlot];
  if (!host) return Done::fail(kNoHostRunning);
  try {
    host->call(method, params);
  } catch (const SidecarError& e) {
    return drop_failed_host(state, e);
  }
  return Done::ok();
}

// The "agent.prompt" parameters besides session_id, prompt and doc_id; keys sorted.
json prompt_params(const PromptRequest& request, const EngineChoice& choice,
                   const std::optional<quillo_core::conversation::Conversation>& conversation,
                   const std::string& conversation_dir) {
  json params = json::object();
  params["engine"] = choice.engine;
  params["model"] = choice.model;
  params["codex_home"] = optional_text(choice.codex_home);
  params["codex_bin"] = optional_text(choice.codex_bin);
  params["claude_bin"] = optional_text(choice.claude_bin);
  params["gemini_home"] = optional_text(choice.gemini_home);
  params["gemini_node"] = optional_text(choice.gemini_node);
  params["gemini_cli"] = optional_text(choice.gemini_cli);
  params["gemini_project"] = optional_text(choice.gemini_project);
  params["reference_paths"] = request.reference_paths;
  params["brand_loom_scope"] = request.scope ? quillo_core::brand_loom::to_json(*request.scope) : json(nullptr);
  params["brand_loom_enabled"] = request.scope.has_value();
  json workflow_tools = json::array();
  if (request.scope && request.scope->workflow) workflow_tools = request.scope->workflow->allowed_tools;
  params["company_workflow_tools"] = std::move(workflow_tools);
  if (conversation) {
    params["conversation_id"] = conversation->id;
    params["conversation_dir"] = conversation_dir;
    params["conversation_history"] = conversation->history;
    params["conversation_restart"] = conversation->restart;
  }
  return params;
}

}  // namespace

EnvPairs account_env(const fs::path& claude_home, const fs::path& codex_home) {
  return {{"CLAUDE_CONFIG_DIR", lossy_text(claude_home)}, {"CODEX_HOME", lossy_text(codex_home)}};
}

Done ensure_sidecar(const Services& services, AppState& state, const EnvPairs& pairs, bool google) {
  // 1. A vault to work on.
  if (!state.vault) return Done::fail(std::string(kNoVaultOpen));

  // 2. A running host is reused as it is; one that has exited is dropped.
  auto& slot = state.agents.host_slots[kAccountHostSlot];
  if (slot && !slot->is_alive()) slot.reset();
  if (slot) return Done::ok();

  // 3. The main script; the Google engine's only from the resource folder.
  auto main_script = google ? gemini_runtime_file(kBundledHostMain, kSourceHostMain) : sidecar_main();
  if (!main_script) return Done::fail(main_script.error);
  std::filesystem::path program;
  if (google) {
    auto bundled = gemini_bun();
    if (!bundled) return Done::fail(bundled.error);
    program = std::move(*bundled);
  }

  // 4. The tool server, on the host's event channel.
  std::shared_ptr<quillo_core::brand_loom::BrandLoomSearch> company;
  try {
    company = services.orvane->client();
  } catch (const std::exception& e) {
    return Done::fail(e.what());
  }
  auto [sender, receiver] = quillo_core::rpc::stream_channel();
  auto dispatcher = std::make_shared<quillo_core::rpc::Dispatcher>(state.vault->core, sender);
  dispatcher->with_images(std::make_shared<KeychainImages>()).with_brand_loom(std::move(company));

  // 5. The relay ends with the channel, also when a later step fails.
  spawn_stream_relay(RelayContext{services.app, services.state, services.agents}, std::move(receiver));

  // 6. The environment: the caller's pairs, the account homes, the extensions.
  EnvPairs env = pairs;
  auto claude_home = claude_config_dir();
  if (!claude_home) return Done::fail(claude_home.error);
  auto codex = codex_home();
  if (!codex) return Done::fail(codex.error);
  for (auto& pair : account_env(*claude_home, *codex)) env.push_back(std::move(pair));
  auto config_dir = quillo_core::config::dirs_next_config_dir();
  if (!config_dir) return Done::fail(config_dir.error);
  env.emplace_back("QUILLO_EXTENSIONS_DIR", lossy_text(*config_dir / "addons" / "extensions"));

  // 7, 8. The program and how it runs.
  quillo_core::sidecar::SidecarConfig config;
  config.program = lossy_text(google ? program : bun_binary());
  config.arguments = {"run", lossy_text(*main_script)};
  config.removed_variables.assign(quillo_core::sidecar::kCredentialVariables.begin(),
                                  quillo_core::sidecar::kCredentialVariables.end());
  config.added_variables = std::move(env);
  config.working_folder = sidecar_root(*main_script);

  // 9. The start.
  try {
    slot = Sidecar::spawn(config, std::move(dispatcher), std::move(sender));
  } catch (const SidecarError& e) {
    return Done::fail(e.what());
  }
  return Done::ok();
}

Done claude_sdk_prompt(const Services& services, const PromptRequest& request, const EngineChoice& choice,
                       const std::string& provider_key, bool& turn_claimed) {
  // 1. The lock is held to the end.
  auto locked = lock_agent_state(*services.state);
  AppState& state = *locked;

  // 2. A cancel that came since the request entry looked.
  if (state.agents.cancelled_sessions.erase(request.session_id) > 0) return Done::fail(kStoppedBeforeStart);

  // 3. The Google engine: nothing in transition, and still the connection the
  //    choice was built for; its identity is the conversation's provider key.
  const bool google = choice.engine == "gemini";
  std::string key = provider_key;
  if (google) {
    if (state.agents.gemini_pending.busy) return Done::fail(kGoogleBusy);
    if (!choice.gemini_connection) return Done::fail(kGoogleNotConfigured);
    auto config = quillo_core::config::dirs_next_config_dir();
    if (!config) return Done::fail(config.error);
    auto connected = quillo_core::gemini_account::AccountStore(*config).connected();
    if (!connected) return Done::fail(connected.error);
    if (!*connected || **connected != *choice.gemini_connection) return Done::fail(kGoogleChanged);
    key = choice.gemini_connection->identity();
  }

  // 4. The conversation's turn; its folder must be sendable as text, which is
  //    checked before anything is written.
  std::optional<quillo_core::conversation::Conversation> conversation;
  try {
    conversation = begin_conversation(state, request.session_id, request.doc_id, key, request.conversation);
  } catch (const quillo_core::conversation::ConversationError& e) {
    return Done::fail(e.what());
  }
  std::string conversation_dir;
  if (conversation) {
    turn_claimed = true;
    auto text = path_string(conversation->dir);
    if (!text) return Done::fail(text.error);
    conversation_dir = std::move(*text);
  }

  // 5. The slot of the request.
  bool api_key = false;
  for (const auto& [name, value] : request.env) api_key = api_key || name == "ANTHROPIC_API_KEY";
  SlotExchange exchange(state.agents, google ? kGoogleHostSlot : api_key ? kApiKeyHostSlot : kAccountHostSlot);

  // 6. The host.
  if (auto ensured = ensure_sidecar(services, state, request.env, google); !ensured) return ensured;

  // 7, 8. The request.
  auto& host = state.agents.host_slots[kAccountHostSlot];
  if (!host) return Done::fail(kNoHostRunning);
  try {
    host->prompt_with(request.session_id, request.prompt, request.doc_id,
                      prompt_params(request, choice, conversation, conversation_dir));
  } catch (const SidecarError& e) {
    return drop_failed_host(state, e);
  }
  return Done::ok();
}

Done sidecar_write(AppState& state, const CodexSignIn& request) {
  return write_to_host(state, "auth.login",
                       json{{"provider", request.provider},
                            {"codex_home", request.codex_home},
                            {"codex_bin", request.codex_bin}});
}

Done sidecar_write(AppState& state, SignInStop) { return write_to_host(state, "auth.cancel", json::object()); }

Done sidecar_write(AppState& state, const SignInAnswer& request) {
  return write_to_host(state, "auth.input", json{{"value", request.value}});
}

void drop_sidecar_for_provider(const AppStateHandle& state, std::string_view provider) {
  if (provider != "anthropic") return;
  std::array<std::shared_ptr<Sidecar>, 2> taken;
  {
    auto s = state->lock();
    taken[0] = std::move(s->agents.host_slots[kAccountHostSlot]);
    taken[1] = std::move(s->agents.host_slots[kApiKeyHostSlot]);
  }
  for (auto& host : taken) {
    if (host) host->shutdown();
  }
}

}  // namespace quillo_app

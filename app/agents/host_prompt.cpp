#include "app/agents/host_prompt.h"

#include "app/agents/config_folder.h"
#include "app/agents/runtime.h"
#include "core/config/config_dir.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::config::ConfigError;
using quillo_core::engine::Engine;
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
      // The connected Google account comes from the Google account store, which this
      // build does not have yet: no account can be connected.
      auto config = quillo_core::config::dirs_next_config_dir();
      if (!config) return Result::fail(config.error);
      return Result::fail(kGoogleNotConnected);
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

Outcome<void> claude_sdk_prompt(const std::shared_ptr<AppHandle>&, const AppStateHandle&, const PromptRequest&,
                                const EngineChoice&, const std::string&, bool&) {
  return Outcome<void>::fail(kPromptNotAvailable);
}

}  // namespace quillo_app

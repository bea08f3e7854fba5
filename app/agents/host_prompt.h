#pragma once
// The agent host's side of a request: the engine choice sent with "agent.prompt", the
// provider account homes, the API-key environment, and claude_sdk_prompt, which hands
// a request of the engines ClaudeSdk, Codex and GeminiCli to the agent host.
//
// claude_sdk_prompt is a placeholder until the agent host is built: it answers
// kPromptNotAvailable and claims no turn.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/agents/prompt_request.h"
#include "app/lifecycle/app_handle.h"
#include "app/lifecycle/app_state.h"
#include "core/config/config.h"
#include "core/engine/engine.h"
#include "core/util/outcome.h"

namespace quillo_app {

inline constexpr const char* kEngineNotHosted = "that engine is not hosted by the sidecar";
inline constexpr const char* kGoogleNotConnected = "Connect your licensed Google account in Settings.";

// The engine and its settings as the agent host receives them.
struct EngineChoice {
  std::string engine;  // "claude", "codex" or "gemini"
  std::string model;
  std::optional<std::string> codex_home;   // Codex only
  std::optional<std::string> codex_bin;    // Codex only
  std::optional<std::string> claude_bin;   // Claude only, when the tool is found
  std::optional<std::string> gemini_home;  // Google only
  std::optional<std::string> gemini_node;
  std::optional<std::string> gemini_cli;
  std::optional<std::string> gemini_project;

  // The choice for a hosted engine and the request's profile. Codex creates its
  // account home and needs its command-line tool; Claude takes its tool's path when
  // it is found; Google needs a connected Google account, which this build cannot
  // have yet. Fails with kEngineNotHosted for Pi and Unsupported.
  static quillo_core::util::Outcome<EngineChoice> of(quillo_core::engine::Engine engine,
                                                     const quillo_core::config::ModelProfile& profile);

  bool operator==(const EngineChoice&) const = default;
};

// The private account homes "claude" and "codex" in the configuration folder (made
// 0700 when missing), or the error text.
quillo_core::util::Outcome<std::filesystem::path> claude_config_dir();
quillo_core::util::Outcome<std::filesystem::path> codex_home();

// The provider's API key as an environment pair: none for a provider that connects
// with an account or has no stored key; the key store's error text when it cannot be
// read.
quillo_core::util::Outcome<EnvPairs> provider_key_env(std::string_view provider);
quillo_core::util::Outcome<EnvPairs> provider_key_env(std::string_view provider,
                                                      quillo_core::config::KeyStore& keys);

// Hands the request to the agent host of its slot. Takes the application-state lock
// itself. Sets `turn_claimed` once it holds the conversation's turn for the session;
// after a failure with it set the caller gives the turn up.
quillo_core::util::Outcome<void> claude_sdk_prompt(const std::shared_ptr<AppHandle>& app, const AppStateHandle& state,
                                                   const PromptRequest& request, const EngineChoice& choice,
                                                   const std::string& provider_key, bool& turn_claimed);

}  // namespace quillo_app

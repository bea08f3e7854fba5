#pragma once
// The agent host's side of a request: the engine choice sent with "agent.prompt", the
// provider account homes, the API-key environment, the three host slots of the
// agent runtime, and host_prompt, which hands a request of the engines
// ClaudeSdk, Codex and GeminiCli to the agent host of its slot.
//
// Slots: the account slot serves every request without an ANTHROPIC_API_KEY pair
// (Claude and Codex with an account, the test mode, the Codex sign-in); the API-key
// slot serves Claude with an Anthropic key; the Google slot the Google engine. Each
// slot keeps its own host, started on the first request that finds none and reused
// while it runs.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/agents/prompt_request.h"
#include "app/bridge/app_handle.h"
#include "app/bridge/services.h"
#include "core/config/config.h"
#include "core/engine/engine.h"
#include "core/gemini_account/account_store.h"
#include "core/util/outcome.h"

namespace quillo_app {

inline constexpr const char* kEngineNotHosted = "that engine is not hosted by the sidecar";
inline constexpr const char* kGoogleNotConnected = "Connect your licensed Google account in Settings.";
inline constexpr const char* kGoogleNotConfigured = "Google account is not configured.";
inline constexpr const char* kNoHostRunning = "no agent sidecar running";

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
  // The connected Google account the choice was built for; Google only.
  std::optional<quillo_core::gemini_account::Connection> gemini_connection;

  // The choice for a hosted engine and the request's profile. Codex creates its
  // account home and needs its command-line tool; Claude takes its tool's path when
  // it is found; Google needs the connected Google account (kGoogleNotConnected
  // without one) and the bundled Google runtime. Fails with kEngineNotHosted for Pi
  // and Unsupported.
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

// The pairs (CLAUDE_CONFIG_DIR, Claude home) and (CODEX_HOME, Codex home), in this
// order, each path as text with invalid UTF-8 replaced.
EnvPairs account_env(const std::filesystem::path& claude_home, const std::filesystem::path& codex_home);

// Hands the request to the agent host of its slot, in three steps. Reserve, under
// the agent-runtime lock: the decisions (a cancel that came first, the Google
// transition, the conversation's turn entry, the slot's host: reused, awaited while
// another request starts it, or to be started by this one). Start, without the lock:
// the account store read, the conversation's files, the host's start and the prompt's
// write. Install, under the lock: the started host goes into its slot and the turn's
// lock into its entry; a cancel, a Google transition or another vault that came
// meanwhile stops the request on its host, and a host whose slot was emptied
// meanwhile (the provider's key changed, say) is shut down instead. Sets
// `turn_claimed` once it holds the conversation's turn for the session; after a
// failure with it set the caller gives the turn up. A prompt that cannot be written
// shuts its host down and empties its slot.
quillo_core::util::Outcome<void> host_prompt(const Services& services, const PromptRequest& request,
                                             const EngineChoice& choice, const std::string& provider_key,
                                             bool& turn_claimed);

// Makes sure the account slot holds a running agent host, as a prompt does: the slot
// is reserved under the agent-runtime lock (an open vault needed), then a host
// that has exited is dropped and replaced, a running one reused as it is (the pairs
// it was started with stay), a start in progress awaited, or a new host started
// without the lock and installed under it. A new host gets Quillo's environment
// without the credential variables, both account homes and QUILLO_EXTENSIONS_DIR;
// its tool server works on the open vault and its stream relay forwards to
// `services.app`. Fails with the text to show; throws AppLockPoisoned on a poisoned
// lock.
quillo_core::util::Outcome<void> ensure_sidecar(const Services& services);

// The sign-in requests to the account slot's host ("auth.login" for the Codex
// sign-in, "auth.input" with the user's answer, "auth.cancel" to stop it). Each takes
// the agent-runtime lock itself and writes without it. The Codex sign-in makes
// sure the slot holds a running host first (ensure_sidecar); the others need a host
// there: kNoHostRunning without one. A request
// that cannot be written shuts the host down and empties the slot (while the slot
// still holds it); its error text is the answer. Throws AppLockPoisoned on a poisoned
// lock.
struct CodexSignIn {
  std::string provider;
  std::string codex_home;
  std::string codex_bin;
};
struct SignInStop {};
struct SignInAnswer {  // "auth.input": the user's answer to the sign-in's question
  std::string value;
};
quillo_core::util::Outcome<void> sidecar_write(const Services& services, const CodexSignIn& request);
quillo_core::util::Outcome<void> sidecar_write(const Services& services, SignInStop request);
quillo_core::util::Outcome<void> sidecar_write(const Services& services, const SignInAnswer& request);

// After the provider's key or account changed: for "anthropic" the hosts of the
// account slot and of the API-key slot are taken out under the lock and shut down
// after it, the account slot's first. Any other provider changes nothing.
void drop_sidecar_for_provider(const AgentRuntimeHandle& runtime, std::string_view provider);

}  // namespace quillo_app

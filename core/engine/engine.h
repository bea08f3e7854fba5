#pragma once
// Engine routing: which runtime serves a model profile, the default model of a
// provider, the one route that is refused, the spawn signature that decides whether a
// running coding agent may serve a new request, and the test mode "echo".
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.h"
#include "core/util/env.h"
#include "core/util/outcome.h"

namespace quillo_core::engine {

// ClaudeSdk, Codex and GeminiCli run in the agent host; Pi is the coding agent;
// Unsupported is a route no runtime serves.
enum class Engine { ClaudeSdk, Codex, GeminiCli, Unsupported, Pi };

// The variant name: "ClaudeSdk", "Codex", "GeminiCli", "Unsupported" or "Pi".
std::string_view engine_text(Engine engine);

// Only the provider id (byte for byte) and the auth method count.
Engine engine_for(std::string_view provider, config::AuthMethod auth);
Engine engine_for(const config::ModelProfile& profile);

// The model a provider's new profile gets, or none for providers without one.
std::optional<std::string_view> default_model(std::string_view provider);

inline constexpr std::string_view kGeminiCliNeedsAccount =
    "Gemini CLI requires a Google account. Select Gemini API key for API billing.";

// Refuses "google-gemini-cli" with an API key; every other route passes, unknown
// providers included.
util::Outcome<void> validate_route(std::string_view provider, config::AuthMethod auth);

// "{engine}|{provider}|{model}|{auth}" with the engine and auth in their variant
// names, for example "Pi|openai|gpt-5.5|ApiKey".
std::string spawn_signature(const config::ModelProfile& profile);

// The provider key of a request's account: "{provider}|{auth}" with the auth
// method's variant name, for example "anthropic|Oauth".
std::string provider_key(const config::ModelProfile& profile);
// The provider key of every request in the test mode.
inline constexpr std::string_view kEchoProviderKey = "echo|fixture";

// The variable that turns the test mode on.
inline constexpr std::string_view kAgentModeVar = "QUILLO_AGENT_MODE";

// True exactly when QUILLO_AGENT_MODE is "echo", byte for byte.
bool echo_harness(const util::EnvVars& env);
bool echo_harness();

}  // namespace quillo_core::engine

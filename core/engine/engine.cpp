/*
 * Chooses the engine for a model profile from its provider and auth method, and derives the
 * strings that identify a profile. Provider names are compared exactly, and one that matches no
 * case falls through to Pi.
 */
#include "core/engine/engine.h"

namespace quillo_core::engine {

using config::AuthMethod;

std::string_view engine_text(Engine engine) {
  switch (engine) {
    case Engine::ClaudeSdk:
      return "ClaudeSdk";
    case Engine::Codex:
      return "Codex";
    case Engine::GeminiCli:
      return "GeminiCli";
    case Engine::Unsupported:
      return "Unsupported";
    case Engine::Pi:
      return "Pi";
  }
  // Reached only by a value outside the enumerators.
  return "Unsupported";
}

Engine engine_for(std::string_view provider, AuthMethod auth) {
  if (provider == "anthropic") return Engine::ClaudeSdk;
  // The auth method decides here: openai-codex with Oauth gives Codex, with anything else Pi.
  if (provider == "openai-codex") return auth == AuthMethod::Oauth ? Engine::Codex : Engine::Pi;
  if (provider == "google-gemini-cli") return auth == AuthMethod::Oauth ? Engine::GeminiCli : Engine::Unsupported;
  return Engine::Pi;
}

Engine engine_for(const config::ModelProfile& profile) { return engine_for(profile.provider, profile.auth); }

std::optional<std::string_view> default_model(std::string_view provider) {
  if (provider == "openai") return "gpt-5.5";
  if (provider == "google") return "gemini-3.7-flash";
  if (provider == "anthropic") return "claude-sonnet-5";
  return std::nullopt;
}

// Turns a pair that engine_for maps to Unsupported into an error text.
util::Outcome<void> validate_route(std::string_view provider, AuthMethod auth) {
  if (provider == "google-gemini-cli" && auth == AuthMethod::ApiKey) {
    return util::Outcome<void>::fail(std::string(kGeminiCliNeedsAccount));
  }
  return util::Outcome<void>::ok();
}

// A change of engine, provider, model or auth method changes the result, which starts like
// "ClaudeSdk|anthropic|claude-sonnet-5|".
std::string spawn_signature(const config::ModelProfile& profile) {
  std::string out(engine_text(engine_for(profile)));
  out += '|';
  out += profile.provider;
  out += '|';
  out += profile.model;
  out += '|';
  out += config::auth_debug_name(profile.auth);
  return out;
}

// Leaves out the model, so profiles differing only in model share a key.
std::string provider_key(const config::ModelProfile& profile) {
  return profile.provider + "|" + std::string(config::auth_debug_name(profile.auth));
}

// An unset variable compares unequal, so it gives false.
bool echo_harness(const util::EnvVars& env) { return env.get(kAgentModeVar) == std::optional<std::string_view>("echo"); }

bool echo_harness() { return echo_harness(util::EnvVars::current()); }

}  // namespace quillo_core::engine

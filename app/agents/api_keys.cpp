#include "app/agents/api_keys.h"

#include <string>
#include <utility>

#include "app/agents/account_status.h"
#include "app/agents/gemini_login.h"
#include "app/agents/host_prompt.h"
#include "app/agents/pi_prompt.h"
#include "app/agents/profiles.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/sign_in.h"
#include "app/agents/agent_runtime.h"
#include "app/agents/agent_runtime.h"
#include "core/accounts/runtimes.h"
#include "core/config/config.h"
#include "core/config/config_dir.h"
#include "core/engine/engine.h"
#include "core/gemini_account/account_store.h"

namespace quillo_app {

namespace config = quillo_core::config;
namespace fs = std::filesystem;
using quillo_core::util::Outcome;
using quillo_core::verify::KeyCheck;
using Done = Outcome<void>;

namespace {

// Clears the account-status cache.
Done invalidate(const AgentRuntimeHandle& state) { return state->drop_account_status(); }

// Stores the accepted key and writes its key profile, under CONFIG_WRITE.
Done store_key(const fs::path& profiles, std::string_view provider, std::string_view key,
               std::string_view default_model) {
  config::KeychainStore keys;
  auto held = CONFIG_WRITE.lock();
  try {
    config::store_api_key(keys, config::keychain_account(provider), key);
  } catch (const config::ConfigError& e) {
    return Done::fail(e.what());
  }
  auto written = edit_profiles(held, profiles, KeyProfile{std::string(provider), std::string(default_model)}, keys);
  QUILLO_TRY(written);
  return Done::ok();
}

// The provider tool's own logout, when the tool is installed.
Done tool_logout(std::string_view provider) {
  namespace accounts = quillo_core::accounts;
  if (provider == "anthropic") {
    auto tool = claude_binary();
    if (!tool) return Done::ok();
    auto home = claude_config_dir();
    QUILLO_TRY(home);
    auto out = accounts::claude_logout(*tool, *home);
    return out ? Done::ok() : Done::fail(out.error.text());
  }
  if (provider == "openai-codex") {
    auto tool = codex_binary();
    if (!tool) return Done::ok();
    auto home = codex_home();
    QUILLO_TRY(home);
    auto out = accounts::codex_logout(*tool, *home);
    return out ? Done::ok() : Done::fail(out.error.text());
  }
  return Done::ok();
}

// Steps 1-6 of a sign-out of a provider other than the Google account, stopping at
// the first error. The tool's logout runs first and without CONFIG_WRITE: it may take
// up to the tool's time limit, and the profile and key commands, some of them on the
// window's thread, would wait that long behind it. The lock guards only what it is
// for, the key entry (with the coding agent's credential file beside it). The logout
// is left out when the tool's account is known not to be signed in: starting the tool
// takes seconds, and an API key's sign-out would wait that long for nothing.
Done remove_credentials(std::string_view provider, bool account_signed_out) {
  if (!account_signed_out) {
    if (auto out = tool_logout(provider); !out) return out;
  }
  auto held = CONFIG_WRITE.lock();
  auto folder = config::resolve_config_dir();
  QUILLO_TRY(folder);
  try {
    config::remove_oauth(*folder / "pi", provider);
    config::KeychainStore().remove(config::keychain_account(provider));
  } catch (const config::ConfigError& e) {
    return Done::fail(e.what());
  }
  return Done::ok();
}

// Gives up a reserved Google sign-in (agent-runtime lock held).
void give_up_reservation(AgentRuntimeState& agents) {
  if (auto reserved = std::exchange(agents.gemini_pending.pending_cancel, nullptr)) reserved->cancel();
}

Done google_sign_out(const AgentRuntimeHandle& state) {
  if (auto given_up = state->give_up_google_reservation(); !given_up) return given_up;
  auto turn = gemini_transition::take_turn(*state);
  if (!turn) return Done::fail(kGoogleBusy);
  // Busy stays set: the connection goes before the account may be used again.
  if (auto stopped = stop_gemini(*turn, state, nullptr, true, true, false, 0); !stopped) return stopped;
  auto folder = config::resolve_config_dir();
  QUILLO_TRY(folder);
  if (auto gone = quillo_core::gemini_account::AccountStore(*folder).disconnect(); !gone) return gone;
  return state->end_google_sign_out();
}

}  // namespace

Done AgentRuntime::drop_account_status() {
  auto locked = state_.lock();
  if (locked.poisoned()) return Done::fail(std::string(kAppLockPoisoned));
  invalidate_status(*locked);
  return Done::ok();
}

Done AgentRuntime::give_up_google_reservation() {
  auto locked = state_.lock();
  if (locked.poisoned()) return Done::fail(std::string(kAppLockPoisoned));
  give_up_reservation(*locked);
  return Done::ok();
}

Done AgentRuntime::end_google_sign_out() {
  auto locked = state_.lock();
  if (locked.poisoned()) return Done::fail(std::string(kAppLockPoisoned));
  locked->gemini_pending.busy = false;
  invalidate_status(*locked);
  return Done::ok();
}

Outcome<KeyCheck> set_api_key(const AgentRuntimeHandle& state, std::string_view provider, std::string_view key,
                              const std::optional<quillo_core::verify::Origins>& check_at) {
  using Result = Outcome<KeyCheck>;
  QUILLO_TRY(check_provider(provider));
  if (!config::api_key_env_var(provider)) {
    return Result::fail(std::string(provider) + " connects with an account, not an API key");
  }
  auto model = quillo_core::engine::default_model(provider);
  if (!model) return Result::fail("no default model for " + std::string(provider));
  auto folder = config::resolve_config_dir();
  QUILLO_TRY(folder);

  // The check runs without any lock; only an accepted key goes further.
  KeyCheck check = quillo_core::engine::echo_harness() ? KeyCheck::connected(0)
                                                       : quillo_core::verify::verify_api_key(provider, key, check_at);
  if (check.kind != KeyCheck::Kind::Connected) return Result::ok(std::move(check));

  QUILLO_TRY(store_key(*folder / "models.json", provider, key, *model));
  QUILLO_TRY(invalidate(state));
  // The runtimes started with the old key start anew with this one at the next request.
  drop_pi_for_provider(state, provider);
  drop_sidecar_for_provider(state, provider);
  return Result::ok(std::move(check));
}

Done delete_api_key(const AgentRuntimeHandle& state, std::string_view provider) {
  {
    auto held = CONFIG_WRITE.lock();
    try {
      config::KeychainStore().remove(config::keychain_account(provider));
    } catch (const config::ConfigError& e) {
      return Done::fail(e.what());
    }
  }
  return invalidate(state);
}

void begin_google_sign_out(AgentRuntimeState& agents) {
  agents.gemini_pending.busy = true;
  agents.gemini_pending.generation = rising_generation::take();
  give_up_reservation(agents);
  if (agents.gemini_login) agents.gemini_login->cancel->cancel();
  for (auto& [number, token] : agents.gemini_cancels) token->cancel();
  if (auto& host = agents.host_slots[kGoogleHostSlot]) host->revoke_all_scopes();
  invalidate_status(agents);
}

Done sign_out_blocking(const AgentRuntimeHandle& state, std::string_view provider) {
  if (provider == quillo_core::gemini_account::kGoogleAccountProvider) return google_sign_out(state);
  if (auto removed = remove_credentials(provider, account_known_signed_out(state, provider)); !removed) return removed;
  if (auto cleared = invalidate(state); !cleared) return cleared;
  drop_pi_for_provider(state, provider);
  drop_sidecar_for_provider(state, provider);
  return Done::ok();
}

}  // namespace quillo_app

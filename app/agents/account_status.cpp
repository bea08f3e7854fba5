/*
 * Computes the provider list that the settings show and keeps it in the agent runtime for reuse. A
 * request first asks the cache. On a miss it remembers the status generation, runs the slow tool
 * checks and store reads without the runtime lock, then offers the list back under that
 * generation. A failed Claude or Codex check only marks its own entry, while a failure of the
 * configuration folder, Google store or key store fails the whole request.
 */
#include "app/agents/account_status.h"

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "app/agents/host_prompt.h"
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

namespace accounts = quillo_core::accounts;
namespace config = quillo_core::config;
using quillo_core::util::ordered_json;
using quillo_core::util::Outcome;
using Result = Outcome<StatusList>;
using Clock = std::chrono::steady_clock;

namespace {

// The signed-in account a status check found; none for an API key, signed out, or a
// check that failed (a missing tool reads as not signed in).
std::optional<accounts::AccountMethod> signed_in(const Outcome<accounts::AccountMethod>& method) {
  if (!method || method->kind != accounts::AccountMethod::Kind::Account) return std::nullopt;
  return *method;
}

// Runs on its own thread during account_status, so it touches no runtime state. A missing binary
// or home directory returns early as a failed outcome, which the caller turns into an unchecked
// entry.
Outcome<accounts::AccountMethod> codex_account() {
  using Method = Outcome<accounts::AccountMethod>;
  auto codex = codex_binary();
  QUILLO_TRY(codex);
  auto home = codex_home();
  QUILLO_TRY(home);
  auto status = accounts::codex_status(*codex, *home);
  if (!status) return Method::fail(status.error.text());
  return Method::ok(*status);
}

// Whether the key store holds the provider's API key; the key itself is dropped.
bool key_present(config::KeyStore& keys, std::string_view provider) {
  return keys.get(config::keychain_account(provider)).has_value();
}

ProviderStatusDto account_entry(config::KeyStore& keys, std::string provider,
                                const Outcome<accounts::AccountMethod>& method) {
  // Two flags keep apart what signed_in merges: a failed check gives connected false and checked
  // false, while an answer naming an API key gives connected false and checked true. Only the
  // second counts as known signed out.
  auto account = signed_in(method);
  ProviderStatusDto entry;
  entry.provider = std::move(provider);
  // Reads the name from the entry because the parameter has just been moved from.
  entry.key_present = key_present(keys, entry.provider);
  entry.oauth_connected = account.has_value();
  entry.account_checked = static_cast<bool>(method);
  if (account) entry.account_detail = account->detail;
  return entry;
}

ProviderStatusDto key_entry(config::KeyStore& keys, std::string provider) {
  ProviderStatusDto entry;
  entry.provider = std::move(provider);
  entry.key_present = key_present(keys, entry.provider);
  return entry;
}

}  // namespace

std::optional<StatusList> AgentRuntime::cached_status(bool force, std::chrono::seconds max_age,
                                                      std::uint64_t& generation) {
  auto locked = checked_lock();
  const AgentRuntimeState& agents = *locked;
  if (!force && agents.status_cache) {
    // The cast drops fractions, so with a limit of 4 a list aged 4.9 s is still reused and one
    // aged 5.0 s is not.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - agents.status_cache->first);
    if (age <= max_age) return agents.status_cache->second;
  }
  // Read under the same lock as the cache miss, so an invalidation after this point is noticed by
  // cache_status. On a hit the caller's value stays untouched.
  generation = agents.status_generation;
  return std::nullopt;
}

void AgentRuntime::cache_status(std::uint64_t generation, const StatusList& statuses) {
  auto locked = checked_lock();
  // If a computation began at generation 7 and an invalidation moved it to 8, the list is not
  // stored, though its caller still receives it.
  if (locked->status_generation == generation) locked->status_cache.emplace(Clock::now(), statuses);
}

bool AgentRuntime::known_signed_out(std::string_view provider) {
  auto locked = checked_lock();
  const AgentRuntimeState& agents = *locked;
  if (!agents.status_cache) return false;
  for (const ProviderStatusDto& entry : agents.status_cache->second) {
    if (entry.provider == provider) return entry.account_checked && !entry.oauth_connected;
  }
  return false;
}

bool AgentRuntime::google_busy() { return checked_lock()->gemini_pending.busy; }

Result account_status(const AgentRuntimeHandle& state, bool force) {
  if (quillo_core::engine::echo_harness()) return Result::ok({});
  std::uint64_t generation = 0;
  if (auto list = state->cached_status(force, std::chrono::seconds(kStatusCacheSeconds), generation)) {
    return Result::ok(std::move(*list));
  }

  // The two tools' checks take about as long each; they run side by side.
  auto codex_check = std::async(std::launch::async, codex_account);
  auto claude = claude_account();
  auto codex = codex_check.get();

  auto config_dir = config::resolve_config_dir();
  QUILLO_TRY(config_dir);
  auto google = quillo_core::gemini_account::AccountStore(*config_dir).connected();
  QUILLO_TRY(google);

  // Copied out under a brief lock. A Google transition that starts later drops the account status,
  // which keeps this list out of the cache.
  bool busy = state->google_busy();

  StatusList list;
  try {
    config::KeychainStore keys;
    list.push_back(account_entry(keys, "anthropic", claude));
    list.push_back(key_entry(keys, "openai"));
    list.push_back(account_entry(keys, "openai-codex", codex));
    list.push_back(key_entry(keys, "google"));
  } catch (const config::ConfigError& e) {
    return Result::fail(e.what());
  }
  ProviderStatusDto gemini;
  gemini.provider = "google-gemini-cli";
  if (const auto& connection = *google) {
    // While Google is connecting or stopping, a saved connection keeps its detail and project but
    // is not reported as connected.
    gemini.oauth_connected = !busy;
    gemini.account_detail = kSavedGoogleSignIn;
    gemini.project_id = connection->project_id;
  }
  list.push_back(std::move(gemini));

  // Must come before the move below, since the cache takes its own copy of the list.
  state->cache_status(generation, list);
  return Result::ok(std::move(list));
}

bool account_known_signed_out(const AgentRuntimeHandle& state, std::string_view provider) {
  return state->known_signed_out(provider);
}

Result account_status_off_thread(const AgentRuntimeHandle& state, bool force) {
  try {
    return account_status(state, force);
  } catch (const std::exception& e) {
    return Result::fail(e.what());
  }
}

ordered_json status_json(const ProviderStatusDto& status) {
  ordered_json out = ordered_json::object();
  out["provider"] = status.provider;
  out["key_present"] = status.key_present;
  out["oauth_connected"] = status.oauth_connected;
  // An absent value is written as null, so the key is present in every entry.
  out["account_detail"] = status.account_detail ? ordered_json(*status.account_detail) : ordered_json(nullptr);
  out["project_id"] = status.project_id ? ordered_json(*status.project_id) : ordered_json(nullptr);
  return out;
}

ordered_json status_json(const StatusList& list) {
  // Starting from an explicit array makes an empty list, as in echo mode, serialize as [] and not
  // null.
  ordered_json out = ordered_json::array();
  for (const ProviderStatusDto& status : list) out.push_back(status_json(status));
  return out;
}

}  // namespace quillo_app

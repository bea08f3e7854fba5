#pragma once
// Provider API keys as the settings store and remove them, and sign-out.
//
// A key is checked with the provider before anything is written, and only a key the
// provider accepts is stored; its key profile is then created or updated so it can be
// used at once. Sign-out removes what connects Quillo to one provider: the provider
// tool's own login (Claude, Codex), the coding agent's credential entry and the stored
// key, or for the Google account every Google activity and the saved connection.
//
// Locks: CONFIG_WRITE across the key-store and profile writes, let go before the
// agent-runtime lock is taken; a provider tool's logout runs before it, without any
// lock. The Google account's sign-out takes the Google turn (gemini_login.h), or is
// refused with kGoogleBusy when another transition keeps it past its bounded wait. No lock
// is held during a key check. After a change of credentials the account-status cache
// is cleared and the runtimes that still hold the old ones are stopped.
#include <optional>
#include <string_view>

#include "app/agents/agent_runtime.h"
#include "app/bridge/services.h"
#include "core/util/outcome.h"
#include "core/verify/verify.h"

namespace quillo_app {

// Checks the key (at `check_at` when given, else at the provider) and stores it when
// the provider accepts it (in echo mode without a check). A rejected or unreachable key is the answer with nothing changed. Fails with
// "unknown provider: {provider}", "{provider} connects with an account, not an API
// key", the configuration folder's, the key store's or the profile file's text.
// Blocking: runs the key check (up to its time limit).
quillo_core::util::Outcome<quillo_core::verify::KeyCheck> set_api_key(
    const AgentRuntimeHandle& state, std::string_view provider, std::string_view key,
    const std::optional<quillo_core::verify::Origins>& check_at = std::nullopt);

// Removes the provider's stored key (none stored is success) and clears the status
// cache; the provider id is not checked and no profile or runtime changes. Fails with
// the key store's text, the cache then as it was.
quillo_core::util::Outcome<void> delete_api_key(const AgentRuntimeHandle& state, std::string_view provider);

// The first steps of a Google account sign-out, on the records
// AgentRuntime::begin_google_sign_out holds under the agent-runtime lock:
// busy set, a new Google generation, a reserved sign-in given up, the running sign-in
// and the Google operations told to stop, the Google host's grants ended and the
// status cache cleared.
void begin_google_sign_out(AgentRuntimeState& agents);

// The rest of a sign-out of `provider` (checked by the caller), stopping at the first
// error with what was done kept. Blocking: runs the provider tool's logout or waits
// for the Google runs to end.
quillo_core::util::Outcome<void> sign_out_blocking(const AgentRuntimeHandle& state, std::string_view provider);

}  // namespace quillo_app

#pragma once
// The account status of the five providers, as the settings show it: whether an API
// key is stored, whether a provider account is signed in and usable, a short account
// description and the Google account's Cloud project.
//
// A computation runs the Claude and Codex status checks side by side, reads the key
// store four times and the Google account store once; it takes the agent-runtime lock only
// for short moments (cache check, Google busy flag, cache fill) and never while a tool
// runs or a store is read. The last list computed is cached in the agent runtime
// and reused by unforced requests while at most 4 whole seconds old; an
// invalidate_status in between keeps a computation that began before it out of the
// cache.
#include <string>
#include <string_view>
#include <vector>

#include "app/agents/agent_runtime.h"
#include "app/agents/agent_state.h"
#include "app/bridge/services.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_app {

using StatusList = std::vector<ProviderStatusDto>;

// The account detail of a saved Google connection, which Quillo does not verify.
inline constexpr const char* kSavedGoogleSignIn = "Saved Google sign-in · not freshly verified";

// The oldest cached list (in whole seconds of age) an unforced request reuses.
inline constexpr long long kStatusCacheSeconds = 4;

// The status list: empty at once in echo mode (cache neither read nor filled); the
// cached list when `force` is not set and the cache is fresh; else a new computation,
// cached unless an invalidation came while it ran. Fails with the text to show: the
// configuration folder's, the Google store's or the key store's error. Blocking.
quillo_core::util::Outcome<StatusList> account_status(const AgentRuntimeHandle& state, bool force);

// Whether the cached status holds an answered check that the provider's account is not
// signed in. The cache's age does not matter: every sign-in drops the cache. False with
// no cache, for a check that failed, and for a provider without an account check.
bool account_known_signed_out(const AgentRuntimeHandle& state, std::string_view provider);

// account_status for a command body already on a worker thread: an unexpected
// failure of the computation becomes its text, never an exception.
quillo_core::util::Outcome<StatusList> account_status_off_thread(const AgentRuntimeHandle& state, bool force);

// One entry as the front end reads it, keys in order: provider, key_present,
// oauth_connected, account_detail, project_id.
quillo_core::util::ordered_json status_json(const ProviderStatusDto& status);
quillo_core::util::ordered_json status_json(const StatusList& list);

}  // namespace quillo_app

#pragma once
// The models one provider connection offers, for a frame's model menu. The Google
// account's list comes from a models run of the Google runtime in the connection's
// home, the Anthropic list from the Claude catalog script, the Codex list from the
// Codex app server, and the API-key providers' lists from a throw-away coding-agent
// process. Nothing is cached: every call reads the profile file, the key store and
// the account store again and starts a new process.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/agents/agent_runtime.h"
#include "app/bridge/services.h"
#include "core/pi_rpc/pi_rpc.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_app {

using ModelInfo = quillo_core::pi_rpc::ModelInfo;
using ModelList = quillo_core::util::Outcome<std::vector<ModelInfo>>;

inline constexpr const char* kGoogleModelsNeedAccount =
    "Connect a licensed Google account in Settings before refreshing models.";
inline constexpr const char* kGoogleModelsChanged =
    "Google account changed while models were loading. Refresh again.";
inline constexpr const char* kAnthropicKeyMissing = "The Anthropic API key is unavailable. Reconnect it in Settings.";
inline constexpr const char* kSidecarFolderMissing = "agent sidecar directory is unavailable";
inline constexpr const char* kNoModels =
    "No models are available for this connection. Refresh models or reconnect in Settings.";

// The deadline of a Google models run.
inline constexpr std::chrono::milliseconds kGoogleModelsDeadline{30'000};

// The Google account's catalog. The run is entered among the Google operations while
// it lasts, so a stop cancels it; its list stands only when the Google state and the
// connected account are unchanged at its end.
ModelList gemini_models(const AgentRuntimeHandle& state);

// The catalog of every other provider (an unknown id is refused before anything runs).
ModelList provider_models(const std::string& provider);

// {"id", "name", "context_window"} for each entry, in order.
quillo_core::util::ordered_json model_json(const std::vector<ModelInfo>& models);

}  // namespace quillo_app

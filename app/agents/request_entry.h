#pragma once
// The road of one agent request from the front end to its engine: the open vault, the
// service client, the frame's profile and model override, the company context, the
// conversation, the skills, a cancellation that came first, the test mode, the key
// environment and the engine call. The command agent_prompt runs it on a worker.
#include <optional>
#include <string>
#include <vector>

#include "app/agents/host_prompt.h"
#include "app/agents/pi_prompt.h"
#include "app/agents/prompt_request.h"
#include "app/bridge/app_handle.h"
#include "app/bridge/services.h"
#include "app/orvane/orvane_state.h"
#include "core/brand_loom/authorize.h"
#include "core/conversation/request.h"
#include "core/util/outcome.h"

namespace quillo_app {

inline constexpr const char* kProviderGone = "This frame's provider is no longer configured. Choose another model.";
inline constexpr const char* kInvalidFrameModel = "Choose a valid provider and model for this frame.";
inline constexpr const char* kNoProfile = "no profile configured";
inline constexpr const char* kStoppedBeforeStart = "stopped at your request before the prompt started";
inline constexpr const char* kNeedsGoogleSignIn = "This provider requires Google account sign-in.";

// The longest model override, in bytes.
inline constexpr std::size_t kMaxModelOverride = 256;

// The arguments of agent_prompt.
struct AgentPromptArgs {
  std::string session_id;
  std::string prompt;
  std::optional<std::string> doc_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> model;
  std::vector<std::string> reference_paths;
  std::optional<quillo_core::conversation::ConversationRequest> conversation;
  std::optional<std::string> context_document_id;
};

// The two calls a request ends in: host_prompt for the engines the agent host runs,
// pi_prompt for the coding agent. This one runs the real calls; a test gives one of
// its own.
class EngineCalls {
 public:
  virtual ~EngineCalls() = default;
  virtual quillo_core::util::Outcome<void> host_prompt(const Services& services, const PromptRequest& request,
                                                       const EngineChoice& choice, const std::string& provider_key,
                                                       bool& turn_claimed) const;
  virtual quillo_core::util::Outcome<void> pi_prompt(const Services& services,
                                                     const quillo_core::config::ModelProfile& profile,
                                                     const PromptRequest& request, bool& turn_claimed) const;
};

// Runs the request's steps and dispatches it through `engines`, the company context
// authorized and the conversation isolated by `company`. Gives nothing when the
// request reached its engine, else the text the front end shows. Throws only when
// the road itself broke (a lock it needs poisoned, an engine that threw);
// a turn the engine claimed is given up then as well.
quillo_core::util::Outcome<void> agent_prompt_inner(const Services& services, AgentPromptArgs args,
                                                    const quillo_core::brand_loom::Authorizer& company,
                                                    const EngineCalls& engines);

}  // namespace quillo_app

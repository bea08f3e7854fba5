#pragma once
// The road of one agent request from the front end to its engine: the open vault, the
// service client, the frame's profile and model override, the company context, the
// conversation, the skills, a cancellation that came first, the test mode, the key
// environment and the engine call. The command agent_prompt runs it on a worker.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agents/host_prompt.h"
#include "app/agents/pi_prompt.h"
#include "app/agents/prompt_request.h"
#include "app/lifecycle/app_handle.h"
#include "app/lifecycle/app_state.h"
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

// Runs the request's steps and dispatches it, the company context authorized and the
// conversation isolated by `company`. Gives nothing when the request reached
// its engine, else the text the front end shows. Throws only when the road itself
// broke (the application-state lock poisoned, an engine that threw); a turn the
// engine claimed is given up then as well.
quillo_core::util::Outcome<void> agent_prompt_inner(const Services& services, AgentPromptArgs args,
                                                    const quillo_core::brand_loom::Authorizer& company);

// Test-only: replacements for the two engine calls (an empty member keeps the real
// one), installed for the life of this object, one at a time.
using HostPromptFn = decltype(host_prompt);
using PiPromptFn = decltype(pi_prompt);

struct EngineCalls {
  std::function<HostPromptFn> host_prompt;
  std::function<PiPromptFn> pi_prompt;
};

class ScopedEngineCalls {
 public:
  explicit ScopedEngineCalls(EngineCalls calls);
  ~ScopedEngineCalls();
  ScopedEngineCalls(const ScopedEngineCalls&) = delete;
  ScopedEngineCalls& operator=(const ScopedEngineCalls&) = delete;

 private:
  std::shared_ptr<const EngineCalls> previous_;
};

}  // namespace quillo_app

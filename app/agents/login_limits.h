#pragma once
// The time limits of the sign-ins, fixed when the agent runtime is made (AgentRuntime's
// constructor): the program keeps the defaults, tests shorten them.
#include <chrono>

#include "core/accounts/runtimes.h"

namespace quillo_app {

// The Claude sign-in (sign_in.h).
struct ClaudeLoginLimits {
  std::chrono::milliseconds deadline{300'000};  // from the start of the completion thread
  std::chrono::milliseconds poll{120};          // between exit checks
  quillo_core::accounts::Limits status;         // the status check after the exit
};

// The Google transitions (gemini_login.h).
struct GeminiLoginLimits {
  std::chrono::milliseconds run{300'000};     // one sign-in run of the Google runtime
  std::chrono::milliseconds stop_wait{5'000};  // waiting for one stopped run to end
  // How long a transition on a worker waits for the one under way, which holds the
  // Google turn across its stops (each up to stop_wait) and the Google host's shutdown.
  std::chrono::milliseconds turn_wait{30'000};
};

struct LoginLimits {
  ClaudeLoginLimits claude;
  GeminiLoginLimits gemini;
};

}  // namespace quillo_app

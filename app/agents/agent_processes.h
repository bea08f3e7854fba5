#pragma once
// Stopping the agent processes: what opening a vault and the exit path call to end the
// agent hosts, the coding-agent processes and the pending Google operations.
//
// This base class does nothing, so a build without the agent runtime starts and ends
// cleanly; the agent runtime derives from it and start-up (app/main.cpp) installs that.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/agents/agent_runtime.h"
#include "app/agents/agent_state.h"
#include "app/bridge/app_handle.h"
#include "core/sidecar/sidecar.h"
#include "core/util/diag.h"
#include "core/util/outcome.h"

namespace quillo_app {

class AgentProcesses {
 public:
  virtual ~AgentProcesses() = default;

  // Marks a pending Google sign-in cancelled; beyond GoogleStop::SignIn it also cancels
  // every pending Google operation, waits for each, and stops the Google host of slot 3.
  // Takes the agent-runtime lock itself (through AgentRuntime's methods), so it is never
  // called from inside one. `app` is null at exit (no sign-in event is sent then). Fails with the text the user sees.
  virtual quillo_core::util::Outcome<void> cancel_gemini_operations(const AgentRuntimeHandle& state, AppHandle* app,
                                                                    GoogleStop stop) {
    (void)state, (void)app, (void)stop;
    return quillo_core::util::Outcome<void>::ok();
  }

  // Ends one agent host taken out of its slot (revokes its scopes, closes its input,
  // waits up to 2 s for it, then ends its process group). Never fails.
  virtual void shutdown_host(std::shared_ptr<quillo_core::sidecar::Sidecar> host) { (void)host; }

  // Ends one coding-agent slot taken out of the map (grants revoked, process stopped,
  // tool bridge dropped). Never fails.
  virtual void shutdown_pi(PiSlot slot) { (void)slot; }
};

// Runs one step of stopping agent processes. The stops do not fail; one that throws
// all the same is reported ("stopping {what} failed {when}: ...") and the caller goes
// on with the others.
template <class F>
void stop_step(const std::string& what, const std::string& when, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    quillo_core::util::diag("stopping " + what + " failed " + when + ": " + e.what());
  } catch (...) {
    quillo_core::util::diag("stopping " + what + " failed " + when);
  }
}

}  // namespace quillo_app

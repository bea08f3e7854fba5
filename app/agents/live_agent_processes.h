#pragma once
// The agent runtime's way of stopping its processes, installed by start-up in place of
// the do-nothing base: an agent host or a coding-agent slot taken out of its place is
// shut down for real.
#include <memory>
#include <utility>

#include "app/agents/agent_processes.h"
#include "app/agents/gemini_login.h"
#include "app/agents/pi_prompt.h"

namespace quillo_app {

class LiveAgentProcesses : public AgentProcesses {
 public:
  // Cancels a pending Google sign-in; beyond GoogleStop::SignIn also every Google
  // operation and the Google host, waiting for each.
  quillo_core::util::Outcome<void> cancel_gemini_operations(const AgentRuntimeHandle& state, AppHandle* app,
                                                            GoogleStop stop) override {
    return quillo_app::cancel_gemini_operations(state, app, stop);
  }

  // Revokes the host's scopes, closes its input, waits up to 2 s for it to exit, then
  // ends its process group.
  void shutdown_host(std::shared_ptr<quillo_core::sidecar::Sidecar> host) override {
    if (host) host->shutdown();
  }

  // Revokes the slot's grants, stops its process and removes its tool socket.
  void shutdown_pi(PiSlot slot) override { quillo_app::shutdown_pi(std::move(slot)); }
};

}  // namespace quillo_app

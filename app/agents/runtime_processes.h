#pragma once
// The agent runtime's way of stopping its processes, installed by start-up in place of
// the do-nothing base: an agent host taken out of its slot is shut down for real.
#include <memory>

#include "app/agents/agent_processes.h"

namespace quillo_app {

class RuntimeProcesses : public AgentProcesses {
 public:
  // Revokes the host's scopes, closes its input, waits up to 2 s for it to exit, then
  // ends its process group.
  void shutdown_host(std::shared_ptr<quillo_core::sidecar::Sidecar> host) override {
    if (host) host->shutdown();
  }
};

}  // namespace quillo_app

#pragma once
// The agent runtime's records for tests: they arrange a state and look at it under
// the agent-runtime lock. The program takes that lock only inside AgentRuntime's own
// methods; this friend of AgentRuntime is the one way to it from outside, and only
// test programs include it.
#include <memory>
#include <optional>

#include "app/agents/agent_runtime.h"

namespace quillo_app {

struct AgentRuntimeProbe {
  // The records under the lock, also when it is poisoned.
  static AgentRuntime::Guard lock(AgentRuntime& runtime) { return runtime.state_.lock(); }
  // The records when the lock is free now; none otherwise (never waits).
  static std::optional<AgentRuntime::Guard> try_lock(AgentRuntime& runtime) { return runtime.state_.try_lock(); }
};

}  // namespace quillo_app

namespace quillo_test {

inline quillo_app::AgentRuntime::Guard agent_state(quillo_app::AgentRuntime& runtime) {
  return quillo_app::AgentRuntimeProbe::lock(runtime);
}
inline quillo_app::AgentRuntime::Guard agent_state(const std::shared_ptr<quillo_app::AgentRuntime>& runtime) {
  return quillo_app::AgentRuntimeProbe::lock(*runtime);
}
inline std::optional<quillo_app::AgentRuntime::Guard> try_agent_state(quillo_app::AgentRuntime& runtime) {
  return quillo_app::AgentRuntimeProbe::try_lock(runtime);
}
inline std::optional<quillo_app::AgentRuntime::Guard> try_agent_state(
    const std::shared_ptr<quillo_app::AgentRuntime>& runtime) {
  return quillo_app::AgentRuntimeProbe::try_lock(*runtime);
}

}  // namespace quillo_test

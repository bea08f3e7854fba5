#pragma once
// The coding-agent slots a test leaves behind, and the tool sockets they serve on.
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "app/agents/pi_prompt.h"
#include "app/agents/agent_runtime.h"
#include "tests/support/agent_runtime_probe.h"

namespace quillo_test {

// Takes every coding-agent slot out of the state and stops it.
inline void stop_pi_slots(const quillo_app::AgentRuntimeHandle& runtime) {
  std::map<std::string, quillo_app::PiSlot> slots;
  {
    auto s = quillo_test::agent_state(runtime);
    slots = std::exchange(s->pi_slots, {});
  }
  for (auto& [key, slot] : slots) quillo_app::shutdown_pi(std::move(slot));
}

// How many sockets lie in `folder` (none when it does not exist).
inline std::size_t socket_files(const std::filesystem::path& folder) {
  std::size_t n = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_socket() ? 1 : 0;
  return n;
}

}  // namespace quillo_test

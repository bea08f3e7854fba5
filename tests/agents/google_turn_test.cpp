// The Google turn: one Google account transition at a time, and a transition that
// waits for its turn holds no lock meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "app/agents/agent_runtime.h"
#include "app/agents/gemini_login.h"

namespace {

using quillo_app::AgentRuntime;
namespace gemini_transition = quillo_app::gemini_transition;

TEST(GoogleTurn, ASecondTransitionWaitsForTheFirstWithTheAgentLockFree) {
  auto runtime = std::make_shared<AgentRuntime>();
  std::optional<gemini_transition::Turn> first(gemini_transition::take_turn(runtime));

  std::atomic<bool> second_ran{false};
  std::thread second([&] {
    auto turn = gemini_transition::take_turn(runtime);
    second_ran = true;
  });
  // While the second waits, the agent runtime's decisions go on.
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(runtime->lock()->google_turn);
    std::this_thread::yield();
  }
  EXPECT_FALSE(second_ran);

  first.reset();
  second.join();
  EXPECT_TRUE(second_ran);
  EXPECT_FALSE(runtime->lock()->google_turn);
}

}  // namespace

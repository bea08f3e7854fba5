#include "core/util/guarded.h"

#include <gtest/gtest.h>

namespace {

using quillo_core::util::Guarded;
using quillo_core::util::LockRank;

TEST(GuardedRank, AscendingRanksAndLockFreeAttemptsPass) {
  Guarded<int, LockRank::AgentRuntime> state(1);
  Guarded<int, LockRank::VaultCore> core(2);
  {
    auto s = state.lock();
    auto c = core.lock();
    EXPECT_EQ(*s + *c, 3);
  }
  // Released in any order, the ranks are free again.
  auto c = core.lock();
  auto s = state.try_lock();
  EXPECT_TRUE(s.has_value());
}

#ifndef NDEBUG
TEST(GuardedRankDeathTest, WaitingForALowerRankWhileHoldingAHigherOneAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int, LockRank::AgentRuntime> state(1);
  Guarded<int, LockRank::VaultCore> core(2);
  EXPECT_DEATH(
      {
        auto c = core.lock();
        auto s = state.lock();
      },
      "waiting for the agent-runtime lock while holding the vault-core lock");
  EXPECT_DEATH(
      {
        auto c = core.lock();
        auto again = core.lock();
      },
      "waiting for the vault-core lock while holding the vault-core lock");
}
#endif

}  // namespace

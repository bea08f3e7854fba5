/*
 * Checks locks that carry a rank, and a reservation that one holder has at a time. Waiting for a
 * lock is allowed only when its rank is above those already held, which keeps two threads from
 * waiting for each other in a circle. Attempts that never wait are exempt, and builds without
 * NDEBUG abort on a breach.
 */
#include "core/util/guarded.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace {

using namespace std::chrono_literals;
using quillo_core::util::Guarded;
using quillo_core::util::LockRank;
using quillo_core::util::Reservation;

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
  // The lower rank is asked for while the higher is held. lock() would abort here in a debug
  // build; try_lock cannot wait, so it is allowed.
  auto s = state.try_lock();
  EXPECT_TRUE(s.has_value());
}

TEST(Reservation, WhileHeldItIsRefusedAtOnceOrAfterTheBoundedWait) {
  Reservation<LockRank::GoogleTransition> transition;
  auto taken = [&](std::optional<std::chrono::milliseconds> wait) {
    // From another thread: the holder never asks for its own reservation.
    return std::async(std::launch::async, [&] {
             // Only has_value() leaves the lambda: a reservation that was won is given back at
             // once, so a probe leaves it free.
             return (wait ? transition.take_within(*wait) : transition.try_take()).has_value();
           }).get();
  };
  std::optional<Reservation<LockRank::GoogleTransition>::Held> first = transition.try_take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(taken(std::nullopt));
  EXPECT_FALSE(taken(1ms));

  // A wait under way when the holder gives it back gets it.
  auto waiting = std::async(std::launch::async, [&] { return transition.take_within(1min).has_value(); });
  first.reset();
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(taken(std::nullopt));
}

#ifndef NDEBUG
TEST(GuardedRankDeathTest, WaitingForALowerRankWhileHoldingAHigherOneAborts) {
  // This style runs the test program afresh for each death check instead of only forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int, LockRank::AgentRuntime> state(1);
  Guarded<int, LockRank::VaultCore> core(2);
  EXPECT_DEATH(
      {
        auto c = core.lock();
        auto s = state.lock();
      },
      "waiting for the agent-runtime lock while holding the vault-core lock");
  // An equal rank is refused as well, which catches a thread locking the same object twice.
  EXPECT_DEATH(
      {
        auto c = core.lock();
        auto again = core.lock();
      },
      "waiting for the vault-core lock while holding the vault-core lock");
  // take_within can wait, so the reservation's rank is checked like that of a lock, however short
  // the wait.
  Reservation<LockRank::GoogleTransition> transition;
  EXPECT_DEATH(
      {
        auto s = state.lock();
        auto turn = transition.take_within(1ms);
      },
      "waiting for the Google transition while holding the agent-runtime lock");
}
#endif

}  // namespace

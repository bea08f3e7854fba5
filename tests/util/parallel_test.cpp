// parallel_for on the process's kept worker threads: every index once, failures after
// every thread stopped, and calls from several threads or from inside a call that
// never wait for each other.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/util/parallel.h"

namespace {

using quillo_core::util::parallel_for;

TEST(ParallelFor, CallsEveryIndexOnceWhateverTheThreadCount) {
  for (unsigned threads : {0u, 1u, 2u, 8u, 64u}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      std::vector<std::atomic<int>> calls(n);
      parallel_for(n, threads, [&](std::size_t i) { calls[i].fetch_add(1); });
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << "threads " << threads << ", n " << n << ", i " << i;
    }
  }
}

TEST(ParallelFor, RethrowsAFailureOnceEveryOtherCallHasRun) {
  std::atomic<int> done{0};
  EXPECT_THROW(parallel_for(200, 8,
                            [&](std::size_t i) {
                              if (i == 7) throw std::runtime_error("part 7 failed");
                              done.fetch_add(1);
                            }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 199);
  // The threads are free again for the next call.
  std::atomic<int> again{0};
  parallel_for(100, 8, [&](std::size_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 100);
}

TEST(ParallelFor, CallsFromSeveralThreadsAndFromInsideACallAllFinish) {
  std::atomic<long> sum{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      parallel_for(16, 8, [&](std::size_t) {
        // Each part runs a call of its own, while every helper may be busy.
        parallel_for(50, 8, [&](std::size_t i) { sum.fetch_add(static_cast<long>(i)); });
      });
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(sum.load(), 4L * 16 * (49 * 50 / 2));
}

}  // namespace

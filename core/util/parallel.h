#pragma once
// Work spread over the cores this process may run on.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace quillo_core::util {

// The cores this process may run on (its CPU affinity), at least 1.
inline unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Calls f(i) for every i below n on up to `threads` threads (the caller's among
// them), each taking the next i as it finishes the last. The first exception
// thrown is rethrown once every thread has stopped; the other calls still run.
template <class F>
void parallel_for(std::size_t n, unsigned threads, F&& f) {
  const std::size_t count = std::min<std::size_t>(std::max(1u, threads), n);
  if (count <= 1) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failed(count);
  auto run = [&](std::size_t worker) {
    try {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) f(i);
    } catch (...) {
      failed[worker] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(count - 1);
    for (std::size_t w = 1; w < count; ++w) workers.emplace_back(run, w);
    run(0);
  }
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace quillo_core::util

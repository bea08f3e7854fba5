#pragma once
// Work spread over the cores this process may run on.
//
// The helpers of parallel_for are the threads of one process-wide pool, started on first
// use (or ahead of it, by start_workers) and kept for the life of the process: a vault
// open, which builds its listing and index on every core, then finds its threads
// running, each with the allocator heap it grew before, instead of starting threads whose
// heaps the allocator first has to map and grow page by page.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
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

namespace detail {

// One call's shared part: what its helpers run, and how many are still running it.
struct Shared;

// Hands `helpers` runs of `loop` to the pool's threads. Each run that starts before
// finish() does calls `loop(worker)` with worker 1, 2, ...; one that starts after does
// nothing.
std::shared_ptr<Shared> lend_helpers(std::size_t helpers, std::function<void(std::size_t)> loop);
// Closes the call: no helper starts from now on, and those that started have returned.
void finish(Shared& shared);

}  // namespace detail

// Starts the pool's threads (one less than the cores this process may run on), each of
// which first grows its allocator heap by `heap_bytes`, given back at once: the pages
// return to the system, the heap's size stays. Returns at once; a later call does
// nothing. Without it the pool starts on the first parallel_for, without growing heaps.
void start_workers(std::size_t heap_bytes = 0);

// Calls f(i) for every i below n on up to `threads` threads (the caller's among
// them), each taking the next i as it finishes the last. The first exception
// thrown is rethrown once every thread has stopped; the other calls still run.
// Helpers busy with another call leave more of the work to the threads that are free
// (the caller's at least), so calls from several threads, or from inside f, never wait
// for each other.
template <class F>
void parallel_for(std::size_t n, unsigned threads, F&& f) {
  const std::size_t count = std::min<std::size_t>(std::max(1u, threads), n);
  if (count <= 1) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failed(count);
  // A thread goes on after a failed call: the caller's may be the only one that runs.
  auto run = [&](std::size_t worker) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      try {
        f(i);
      } catch (...) {
        if (!failed[worker]) failed[worker] = std::current_exception();
      }
    }
  };
  std::shared_ptr<detail::Shared> shared = detail::lend_helpers(count - 1, run);
  run(0);
  detail::finish(*shared);
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace quillo_core::util

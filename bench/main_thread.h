#pragma once
// How long one call holds the main thread: the call is dispatched through a command
// table as the shell dispatches it, on the calling thread (the benchmark's "main
// thread"), which then runs every task the table posts to it until the call has its
// answer, and makes the answer's envelope there, as the shell does. The time spent in
// the dispatch and those tasks is the main thread's share.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/bridge/dispatch.h"
#include "bench/timing.h"

namespace bench_main_thread {

struct Share {
  double held_ms = 0;  // the main thread's time in the dispatch and the tasks it posted
  double cpu_ms = 0;   // that thread's processor time in them, which other load does not swell
  double call_ms = 0;  // from the dispatch to the answer: how long the calls after it wait
  bool ok = false;     // whether the command answered a value
  std::string error;   // else the start of its envelope
};

// Where the envelopes' lengths go, so that making them is not optimised away.
inline volatile std::size_t envelope_bytes = 0;

inline Share measure(const quillo_app::CommandTable& table, quillo_app::WorkerPool& pool, quillo_app::Call call) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::function<void()>> posted;
  bool answered = false;
  Share share;
  quillo_app::MainPoster post = [&](std::function<void()> task) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(task));
    changed.notify_all();
  };
  auto timed = [&](const std::function<void()>& work) {
    const auto start = Clock::now();
    const double cpu = bench_timing::thread_cpu_ms();
    work();
    share.cpu_ms += bench_timing::thread_cpu_ms() - cpu;
    share.held_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  // The answer arrives here, or in a task posted with it: its envelope is made where it
  // arrives, as the shell makes it.
  auto done = [&](quillo_app::Reply reply) {
    const std::string envelope = reply.envelope();
    envelope_bytes = envelope_bytes + envelope.size();
    std::lock_guard lock(mu);
    share.ok = reply.ok();
    if (!share.ok) share.error = envelope.substr(0, 200);
    answered = true;
    changed.notify_all();
  };
  const auto called = Clock::now();
  timed([&] { table.dispatch(std::move(call), done, pool, post); });
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return !posted.empty() || answered; });
      if (posted.empty()) break;
      task = std::move(posted.front());
      posted.pop_front();
    }
    timed(task);
  }
  share.call_ms = std::chrono::duration<double, std::milli>(Clock::now() - called).count();
  return share;
}

}  // namespace bench_main_thread

#pragma once
// The pool that runs asynchronous command bodies. It keeps a few threads and grows
// up to a ceiling when every thread is busy, so a long command (a sign-in, a network
// read) cannot starve short ones; threads beyond the floor leave after idling.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillo_app {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t min_threads = 4, std::size_t max_threads = 64,
                      std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
  ~WorkerPool();  // runs the queued jobs, then joins every thread
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job. A job must not throw; one that does is caught and reported.
  void submit(std::function<void()> job);

  std::size_t threads() const;

 private:
  void work();

  const std::size_t min_, max_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quillo_app

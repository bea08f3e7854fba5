/*
 * Runs queued jobs on detached threads that share one queue and its counters under mu_. Submitting
 * wakes an idle thread or starts a new one; each thread takes jobs from the front until it idles
 * out or the pool stops. The destructor waits for the thread count to reach zero, as detached
 * threads cannot be joined.
 */
#include "app/bridge/worker_pool.h"

#include <exception>
#include <string>

#include "core/util/diag.h"

namespace quillo_app {

WorkerPool::WorkerPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : min_(min_threads), max_(max_threads < min_threads ? min_threads : max_threads), idle_exit_(idle_exit) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  exited_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  // Idle threads are weighed against the whole queue, not just this job: with one idle thread and
  // two jobs queued, 1 >= 2 fails and another thread starts, up to max_.
  if (idle_ >= jobs_.size() || threads_ >= max_) {
    cv_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::exception& e) {
    // The job stays queued for a thread that already exists.
    --threads_;
    quillo_core::util::diag(std::string("cannot start a worker thread: ") + e.what());
    cv_.notify_one();
  }
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (jobs_.empty()) {
      if (stopping_) {
        // Reached only with the queue empty, so jobs queued before the stop still run.
        if (--threads_ == 0) exited_.notify_all();
        return;
      }
      ++idle_;
      bool woke = cv_.wait_for(lock, idle_exit_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke && threads_ > min_) {
        --threads_;
        return;
      }
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run without the lock, so they may submit others.
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      quillo_core::util::diag(std::string("a background job failed: ") + e.what());
    } catch (...) {
      quillo_core::util::diag("a background job failed");
    }
    lock.lock();
  }
}

}  // namespace quillo_app

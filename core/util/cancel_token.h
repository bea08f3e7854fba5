#pragma once
// The cancellation token of one cancellable operation (a run of a child process, an
// agent request, a sign-in attempt), shared by the operation and by whoever may stop
// it. The operation owns it from the step that reserves it and looks at it where it
// would install or go on; a cancel only sets it. Whether an event still belongs to
// the operation is a question of identity, not of cancellation: that is told by the
// operation's own number, not by this token.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillo_core::util {

class CancelToken {
 public:
  // Never block; may be called with any lock held.
  void cancel() { cancelled_.store(true); }
  bool is_cancelled() const { return cancelled_.load(); }

  // Cancels, then waits up to `limit` for the operation's run to end (see Completion):
  // true once it has ended, at once when it already had. Blocks: never called with a
  // lock the run itself takes.
  bool cancel_and_wait(std::chrono::milliseconds limit) {
    cancel();
    std::unique_lock lock(mu_);
    return done_changed_.wait_for(lock, limit, [&] { return done_; });
  }

  // Held by a run from its first step to its return; ending it marks the token's run
  // ended for good and wakes every waiter.
  class Completion {
   public:
    explicit Completion(std::shared_ptr<CancelToken> token) : token_(std::move(token)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() {
      if (!token_) return;
      {
        std::lock_guard lock(token_->mu_);
        token_->done_ = true;
      }
      token_->done_changed_.notify_all();
    }

   private:
    std::shared_ptr<CancelToken> token_;
  };

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::condition_variable done_changed_;
  bool done_ = false;
};

}  // namespace quillo_core::util

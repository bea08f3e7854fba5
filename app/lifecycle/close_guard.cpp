#include "app/lifecycle/close_guard.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/bridge/services.h"
#include "core/util/diag.h"

namespace quillo_app::close_guard {

namespace {

using quillo_core::util::diag;

}  // namespace

void Guard::ready() { ready_.store(true); }

void Guard::page_reset() {
  ready_.store(false);
  pending_.store(false);
}

bool Guard::ask(AppHandle& app, bool exit_intent) {
  exit_intent_.store(exit_intent);
  pending_.store(true);
  try {
    app.emit(kBeforeCloseEvent, "null");
    return true;
  } catch (const std::exception& e) {
    diag(std::string("could not ask the page to save before closing: ") + e.what());
  } catch (...) {
    diag("could not ask the page to save before closing");
  }
  return false;
}

bool Guard::hold(AppHandle& app, bool exit_intent) {
  if (!keys_) return ask(app, exit_intent);
  // The latest request's intent is the one a confirmation acts on, also while the keys
  // are on their way. A new request waits for the keys before it.
  exit_intent_.store(exit_intent);
  if (quitting_anyway_) return true;  // it ends already
  // A request while another waits goes on from where that one is: the page's progress
  // (and what the window says about it) does not start again.
  if (!std::exchange(waiting_keys_, true)) {
    keys_waited_ = keys_stalled_ = std::chrono::milliseconds{0};
    keys_taken_seen_ = keys_->keys_taken();
  }
  const std::uint64_t generation = ++keys_generation_;
  keys_->after_keys([this, &app, generation] { keys_taken(app, generation, true); });
  watch_keys(app, generation);
  return true;
}

void Guard::watch_keys(AppHandle& app, std::uint64_t generation) {
  keys_->arm_timer(kProgressPoll, [this, &app, generation] {
    if (generation != keys_generation_ || !waiting_keys_) return;
    keys_waited_ += kProgressPoll;
    // Progress is a key taken, not the time waited.
    const std::uint64_t taken = keys_->keys_taken();
    if (taken > keys_taken_seen_) {
      keys_taken_seen_ = taken;
      keys_stalled_ = std::chrono::milliseconds{0};
    } else {
      keys_stalled_ += kProgressPoll;
    }
    const bool terminating = deadline_after_keys_ != 0;
    if (terminating && (keys_stalled_ >= kNoProgress || keys_waited_ >= kTerminateKeysDeadline)) {
      keys_taken(app, generation, false);
      return;
    }
    const bool stalled = !terminating && keys_stalled_ >= kNoProgress;
    if (stalled && !std::exchange(stall_logged_, true)) {
      diag("the page has taken no key for " + std::to_string(kNoProgress.count()) +
           " seconds; the window stays open until it has taken the keys typed before closing");
    }
    if (!stalled) stall_logged_ = false;
    if (keys_waited_ >= kSayWaiting) {
      told_ = stalled ? WaitNotice::Stalled : WaitNotice::Saving;
      keys_->tell(told_, keys_->keys_left(), [this, &app] { quit_anyway(app); });
    }
    watch_keys(app, generation);
  });
}

void Guard::keys_taken(AppHandle& app, std::uint64_t generation, bool in_time) {
  if (generation != keys_generation_) return;
  if (!std::exchange(waiting_keys_, false)) {
    // The keys reached the page after a terminate request stopped waiting for them: the
    // page, asked without them, is asked once more, so it journals them too.
    if (in_time && std::exchange(asked_without_keys_, false) && ready_.load() && !allowed_.load()) {
      ask(app, exit_intent_.load());
    }
    return;
  }
  if (std::exchange(told_, WaitNotice::None) != WaitNotice::None) keys_->tell(WaitNotice::None, 0, nullptr);
  stall_logged_ = false;
  if (!in_time) {
    diag("the page had not taken every key typed before the terminate request; it journals what reached it");
  }
  if (const std::uint64_t due = std::exchange(deadline_after_keys_, 0);
      due != 0 && due == reply_generation_.load() && awaiting_reply_.load()) {
    arm_terminate_deadline(due);
  }
  // Confirmed meanwhile (an earlier question's answer): the confirmation has acted.
  if (allowed_.load()) return;
  const bool exit = exit_intent_.load();
  if (ready_.load() && ask(app, exit)) {
    asked_without_keys_ = !in_time;
    return;
  }
  // The page is gone, or cannot be told: the close or exit goes ahead without asking.
  go_ahead(app, exit);
}

void Guard::go_ahead(AppHandle& app, bool exit) {
  if (exit) {
    pass_exit_ = true;
    app.request_exit(0);
    return;
  }
  try {
    app.destroy_main_window();
  } catch (...) {
    // The window may already be gone.
  }
}

void Guard::quit_anyway(AppHandle& app) {
  if (!waiting_keys_ || quitting_anyway_ || allowed_.load()) return;
  quitting_anyway_ = true;
  waiting_keys_ = false;
  ++keys_generation_;  // the keys' arrival, if it comes, asks nothing more
  if (std::exchange(told_, WaitNotice::None) != WaitNotice::None) keys_->tell(WaitNotice::None, 0, nullptr);
  diag("quitting without the " + std::to_string(keys_->keys_left()) +
       " keys the page has not taken; it is asked once more and journals what reached it");
  const bool exit = exit_intent_.load();
  if (!ready_.load() || !ask(app, exit)) {
    go_ahead(app, exit);
    return;
  }
  // The page has the terminate deadline's time to save; then the end comes all the same.
  keys_->arm_timer(kTerminateDeadline, [this, &app] {
    if (allowed_.load()) return;
    diag("the page did not confirm closing within " + std::to_string(kTerminateDeadline.count()) +
         " seconds; Quillo ends with what is saved and journalled");
    allowed_.store(true);
    go_ahead(app, exit_intent_.load());
  });
}

bool Guard::guard_close(AppHandle& app) {
  if (!ready_.load() || allowed_.load()) return false;
  return hold(app, false);
}

bool Guard::intercept_exit(AppHandle& app) {
  if (std::exchange(pass_exit_, false)) return false;
  if (!app.has_main_window()) return false;
  if (!ready_.load() || allowed_.load()) return false;
  return hold(app, true);
}

void Guard::confirm_close(AppHandle& app) {
  if (!ready_.load() || !pending_.exchange(false)) return;
  allowed_.store(true);
  if (exit_intent_.load()) {
    app.request_exit(0);
    return;
  }
  try {
    app.destroy_main_window();
  } catch (...) {
    // The window may already be gone; the confirmation stands.
  }
}

bool Guard::answer_waiting_terminate(AppHandle&) {
  if (!awaiting_reply_.exchange(false)) return false;
  reply_generation_.fetch_add(1);
  if (replies_) replies_->terminate_now();
  return true;
}

TerminateAnswer Guard::should_terminate(AppHandle& app) {
  // Another signal while one waits neither asks again nor puts the end off.
  if (replies_ && awaiting_reply_.load()) return TerminateAnswer::Later;
  if (!replies_ || !intercept_exit(app)) return TerminateAnswer::Now;
  const std::uint64_t generation = reply_generation_.fetch_add(1) + 1;
  awaiting_reply_.store(true);
  // The page has a deadline's time once it is asked, not while keys are on their way.
  if (waiting_keys_) {
    deadline_after_keys_ = generation;
  } else {
    arm_terminate_deadline(generation);
  }
  return TerminateAnswer::Later;
}

void Guard::arm_terminate_deadline(std::uint64_t generation) {
  replies_->arm_deadline(kTerminateDeadline, [this, generation] { deadline_passed(generation); });
}

void Guard::deadline_passed(std::uint64_t generation) {
  // A final answer has moved the generation on: this deadline is no longer the
  // request's own.
  if (reply_generation_.load() != generation || !awaiting_reply_.exchange(false)) return;
  reply_generation_.fetch_add(1);
  asked_without_keys_ = false;  // the application ends: nothing is asked again
  replies_->terminate_unconfirmed();
}

Guard::Flags Guard::flags() const {
  return {ready_.load(),          pending_.load(),        allowed_.load(), exit_intent_.load(),
          awaiting_reply_.load(), reply_generation_.load(), waiting_keys_};
}

}  // namespace quillo_app::close_guard

namespace quillo_app {

std::shared_ptr<close_guard::Guard> new_close_guard() { return std::make_shared<close_guard::Guard>(); }

}  // namespace quillo_app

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
  // are on their way. A new request waits for the keys before it: a marker of its own.
  exit_intent_.store(exit_intent);
  waiting_keys_ = true;
  keys_waited_ = keys_stalled_ = std::chrono::milliseconds{0};
  const std::uint64_t generation = ++keys_generation_;
  keys_->after_keys([this, &app, generation] { keys_taken(app, generation, true); });
  watch_keys(app, generation);
  return true;
}

void Guard::watch_keys(AppHandle& app, std::uint64_t generation) {
  keys_->arm_timer(kProgressPoll, [this, &app, generation] {
    if (generation != keys_generation_ || !waiting_keys_) return;
    keys_waited_ += kProgressPoll;
    keys_stalled_ = keys_->taking_keys() ? std::chrono::milliseconds{0} : keys_stalled_ + kProgressPoll;
    const bool terminating = deadline_after_keys_ != 0;
    if (terminating && (keys_stalled_ >= kNoProgress || keys_waited_ >= kTerminateKeysDeadline)) {
      keys_taken(app, generation, false);
      return;
    }
    if (!terminating && keys_stalled_ >= kNoProgress && !told_waiting_) {
      // The window stays open with the request held: it goes ahead once the keys are in.
      told_waiting_ = true;
      diag("the page has taken no key for " + std::to_string(kNoProgress.count()) +
           " seconds; the window stays open until it has taken the keys typed before closing");
      keys_->tell_waiting(true);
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
  if (std::exchange(told_waiting_, false)) keys_->tell_waiting(false);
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

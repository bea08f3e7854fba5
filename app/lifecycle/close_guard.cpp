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
  const std::uint64_t generation = ++keys_generation_;
  keys_->after_keys([this, &app, generation] { keys_taken(app, generation, true); });
  keys_->arm_timer(kKeysDeadline, [this, &app, generation] { keys_taken(app, generation, false); });
  return true;
}

void Guard::keys_taken(AppHandle& app, std::uint64_t generation, bool in_time) {
  if (generation != keys_generation_) return;
  if (!std::exchange(waiting_keys_, false)) {
    // The keys reached the page after their deadline: the page, asked without them (and
    // perhaps still saving them or showing why it could not), is asked once more.
    if (in_time && std::exchange(asked_without_keys_, false) && ready_.load() && !allowed_.load()) {
      ask(app, exit_intent_.load());
    }
    return;
  }
  if (!in_time) {
    diag("the page had not taken every key typed before closing within " + std::to_string(kKeysDeadline.count()) +
         " seconds; it saves what it has");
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

#include "app/lifecycle/close_guard.h"

#include <exception>
#include <memory>
#include <string>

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

bool Guard::guard_close(AppHandle& app) {
  if (!ready_.load() || allowed_.load()) return false;
  return ask(app, false);
}

bool Guard::intercept_exit(AppHandle& app) {
  if (!app.has_main_window()) return false;
  if (!ready_.load() || allowed_.load()) return false;
  return ask(app, true);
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
  replies_->arm_deadline(kTerminateDeadline, [this, generation] { deadline_passed(generation); });
  return TerminateAnswer::Later;
}

void Guard::deadline_passed(std::uint64_t generation) {
  // A final answer has moved the generation on: this deadline is no longer the
  // request's own.
  if (reply_generation_.load() != generation || !awaiting_reply_.exchange(false)) return;
  reply_generation_.fetch_add(1);
  replies_->terminate_unconfirmed();
}

Guard::Flags Guard::flags() const {
  return {ready_.load(),          pending_.load(),        allowed_.load(),
          exit_intent_.load(),    awaiting_reply_.load(), reply_generation_.load()};
}

}  // namespace quillo_app::close_guard

namespace quillo_app {

std::shared_ptr<close_guard::Guard> new_close_guard() { return std::make_shared<close_guard::Guard>(); }

}  // namespace quillo_app

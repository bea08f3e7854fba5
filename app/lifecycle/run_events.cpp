#include "app/lifecycle/run_events.h"

#include <exception>
#include <map>
#include <string>
#include <utility>

namespace quillo_app {

namespace {

// Runs one step of the exit; a step that throws is reported and the exit goes on.
template <class F>
void exit_step(const char* what, F&& step) {
  stop_step(what, "at exit", std::forward<F>(step));
}

}  // namespace

bool RunEvents::exit_requested(AppHandle& app) {
  if (guard_.intercept_exit(app)) return true;
  return guard_.answer_waiting_terminate(app);
}

void RunEvents::exited() {
  // Its error is of no use at exit; the other processes are stopped regardless.
  exit_step("the Google operations", [&] { (void)agents_.cancel_gemini_operations(runtime_, nullptr, GoogleStop::AllAtExit); });

  // A poisoned lock does not stop this: the processes must end either way.
  AgentRuntime::Leaving leaving = runtime_->take_for_exit();
  for (auto& host : leaving.hosts) {
    exit_step("an agent host", [&] { agents_.shutdown_host(std::move(host)); });
  }
  for (auto& [key, slot] : leaving.pi_slots) {
    exit_step("a coding agent", [&, &slot = slot] { agents_.shutdown_pi(std::move(slot)); });
  }
  exit_step("the extension runner", [&] { runtime_->extensions().stop(); });
}

}  // namespace quillo_app

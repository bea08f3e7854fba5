#pragma once
// The end of the application: the exit request (the event loop is about to end) and
// the exit (it has ended). Both run on the main thread.
#include "app/agents/agent_processes.h"
#include "app/agents/agent_runtime.h"
#include "app/bridge/app_handle.h"

namespace quillo_app {

// The close and quit guard as the exit path sees it. This base class lets every close
// and every exit through; the close guard derives from it and start-up installs that.
class CloseGuard {
 public:
  virtual ~CloseGuard() = default;

  // A close request of the main window: true keeps the window open (the page was asked
  // to save first and answers with confirm_close).
  virtual bool guard_close(AppHandle& app) {
    (void)app;
    return false;
  }

  // An exit request: true when the page was asked to save first; the exit then waits.
  virtual bool intercept_exit(AppHandle& app) {
    (void)app;
    return false;
  }

  // A terminate request (a signal) that still waits for its answer: take it (read and
  // clear in one step), move the reply generation on and answer it with terminate-now.
  // True when the exit must be held because that answer ends the application itself.
  virtual bool answer_waiting_terminate(AppHandle& app) {
    (void)app;
    return false;
  }
};

class RunEvents {
 public:
  RunEvents(AgentRuntimeHandle runtime, AgentProcesses& agents, CloseGuard& guard)
      : runtime_(std::move(runtime)), agents_(agents), guard_(guard) {}

  // The exit request. Returns true when the exit is held and the application keeps
  // running; false lets it go ahead.
  bool exit_requested(AppHandle& app);

  // The exit: stops the agent processes. The Google operations first; then the hosts
  // of slots 1 and 2 and every coding-agent slot are taken out of the agent
  // runtime under its lock and stopped after the lock is released, so a slow stop never
  // blocks another thread that wants the lock; then the extension runner. Nothing here
  // fails.
  void exited();

 private:
  AgentRuntimeHandle runtime_;
  AgentProcesses& agents_;
  CloseGuard& guard_;
};

}  // namespace quillo_app

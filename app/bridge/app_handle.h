#pragma once
// The running application as commands and the close guard see it: events to the page,
// the exit request, and the main window. The desktop shell provides the real one
// (app/platform/shell_handle.h); tests use a recording one (tests/support/headless.h).
#include <functional>

#include "app/bridge/call.h"

namespace quillo_app {

class AppHandle : public EventSink {
 public:
  // Asks the application to exit with `code`. This is an exit request: the run events
  // (app/lifecycle/run_events.h) may hold it (the close guard asked the page to save first).
  // Returns at once; from any thread.
  virtual void request_exit(int code) = 0;
  // Destroys the main window at once, without a close request. From the main thread.
  virtual void destroy_main_window() = 0;
  // Whether the window labelled "main" exists. From the main thread.
  virtual bool has_main_window() const = 0;
  // Runs `task` on the main thread, later (from any thread).
  virtual void post_main(std::function<void()> task) = 0;
};

}  // namespace quillo_app

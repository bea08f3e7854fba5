#pragma once
// The running application over the desktop shell (what commands and the close guard
// call), and the desktop pieces of start-up that belong to the close guard and the
// menus.
#include <optional>
#include <string>

#include "app/bridge/app_handle.h"
#include "app/lifecycle/run_events.h"
#include "app/platform/shell.h"
#include "core/util/outcome.h"

namespace quillo_app::platform {

class ShellHandle final : public AppHandle {
 public:
  explicit ShellHandle(RunEvents& run_events) : run_events_(run_events) {}
  // The shell, once it is built (before it runs).
  void attach(Shell& shell) { shell_ = &shell; }

  void emit(std::string_view name, std::string payload_json) override;
  // The exit request runs on the main thread: unless the run events hold it, the
  // application quits with `code`.
  void request_exit(int code) override;
  void destroy_main_window() override;
  bool has_main_window() const override;
  void post_main(std::function<void()> task) override;

 private:
  RunEvents& run_events_;
  Shell* shell_ = nullptr;
};

// The menus and the terminate hook, installed once the window exists. This base class
// installs nothing; the menus and the close guard derive from it and start-up installs
// that.
class DesktopHooks {
 public:
  virtual ~DesktopHooks() = default;
  // The application menu with the guarded Quit item, then, when a menu exists, the
  // File items and the menu-event handler.
  virtual void install_menus(Shell& shell, AppHandle& app) {
    (void)shell, (void)app;
  }
  // Holds closes and exits until the page has taken the keys typed before them.
  virtual void install_key_order(Shell& shell) { (void)shell; }
  // Routes terminate requests (SIGTERM, SIGINT, SIGHUP) through the close guard.
  // Fails with the reason when that cannot be done.
  virtual quillo_core::util::Outcome<void> install_terminate_hook(Shell& shell, AppHandle& app) {
    (void)shell, (void)app;
    return quillo_core::util::Outcome<void>::ok();
  }
};

}  // namespace quillo_app::platform

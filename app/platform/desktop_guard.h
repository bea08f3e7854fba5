#pragma once
// The desktop pieces of the close guard: the menu bar with its actions, and terminate
// requests (SIGTERM, SIGINT, SIGHUP) answered through the guard in the main loop.
#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/app_handle.h"
#include "app/lifecycle/close_guard.h"
#include "app/platform/shell.h"
#include "app/platform/shell_handle.h"

namespace quillo_app::close_guard {

// Builds the menu bar (the application submenu ending with the guarded Quit item, File
// and Edit) with the actions of its items, and installs it as the application's menu
// bar. True when all of it succeeded. Quit (Ctrl+Q) is an exit request with code 0,
// which the close guard holds while the page is ready.
bool install_quit_guard(platform::Shell& shell, AppHandle& app);

// When the application has a menu bar: adds the document items to its File submenu
// (New Document…, Open Document…, Import Word Document…, Export as Word Document… at
// the top, Close Window at the bottom in place of any standard Close item) and
// registers their actions. False when there is no menu bar.
bool install_file_items(platform::Shell& shell, AppHandle& app);

}  // namespace quillo_app::close_guard

namespace quillo_app::platform {

// Terminate requests: SIGTERM, SIGINT and SIGHUP are handled in the main loop and go
// through the close guard. A request the guard holds ends the application once the
// page has confirmed, or after a few seconds all the same, with a "quillo: " line.
class TerminateSignals final : public close_guard::TerminateReplies {
 public:
  explicit TerminateSignals(close_guard::Guard& guard) : guard_(guard) {}
  ~TerminateSignals() override;
  TerminateSignals(const TerminateSignals&) = delete;
  TerminateSignals& operator=(const TerminateSignals&) = delete;

  // Starts handling the signals; fails with the reason when that cannot be done.
  quillo_core::util::Outcome<void> install(Shell& shell, AppHandle& app);

  void arm_deadline(std::chrono::milliseconds delay, std::function<void()> task) override;
  void terminate_now() override;
  void terminate_unconfirmed() override;

 private:
  static gboolean on_signal(gpointer self);
  static gboolean answer_signal(gpointer self);

  close_guard::Guard& guard_;
  Shell* shell_ = nullptr;
  AppHandle* app_ = nullptr;
  std::vector<guint> sources_;
  guint answer_ = 0;  // the pending answer to a signal
};

// The keys on their way to the page in the real window (the shell's input order), a word
// over the window while a request waits for them, a message with "Quit anyway" while a
// close waits on a page that has stopped taking them, and timers of the main loop.
class WebViewKeys final : public close_guard::KeyOrder {
 public:
  explicit WebViewKeys(close_guard::Guard& guard) : guard_(guard) {}
  ~WebViewKeys() override;
  WebViewKeys(const WebViewKeys&) = delete;
  WebViewKeys& operator=(const WebViewKeys&) = delete;
  // From now on the guard's requests wait for the keys of this shell's window.
  void install(Shell& shell);

  void after_keys(std::function<void()> reached) override;
  std::uint64_t keys_taken() override;
  std::uint64_t keys_left() override;
  void tell(close_guard::WaitNotice notice, std::uint64_t keys_left, std::function<void()> quit_anyway) override;
  void arm_timer(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  static void on_message_gone(GtkWidget*, gpointer self);
  static void on_message_response(GtkDialog* dialog, gint response, gpointer self);
  static constexpr gint kQuitAnyway = 1;

  close_guard::Guard& guard_;
  Shell* shell_ = nullptr;
  GtkWidget* message_ = nullptr;
  std::function<void()> quit_anyway_;
};

// Start-up's desktop hooks with the close guard: the menus, the keys before a close, and
// terminate requests through the guard.
class GuardedDesktop final : public DesktopHooks {
 public:
  explicit GuardedDesktop(close_guard::Guard& guard) : keys_(guard), signals_(guard) {}
  void install_menus(Shell& shell, AppHandle& app) override;
  void install_key_order(Shell& shell) override;
  quillo_core::util::Outcome<void> install_terminate_hook(Shell& shell, AppHandle& app) override;

 private:
  WebViewKeys keys_;
  TerminateSignals signals_;
};

}  // namespace quillo_app::platform

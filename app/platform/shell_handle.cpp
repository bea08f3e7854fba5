/*
 * Forwards application calls to the attached shell; attach() must come first, as shell_ starts out
 * null.
 */
#include "app/platform/shell_handle.h"

namespace quillo_app::platform {

void ShellHandle::emit(std::string_view name, std::string payload_json) { shell_->emit(name, std::move(payload_json)); }

void ShellHandle::request_exit(int code) {
  // The queued task captures this, so the handle must still exist when it runs.
  shell_->post_main([this, code] {
    if (!run_events_.exit_requested(*this)) shell_->quit(code);
  });
}

void ShellHandle::destroy_main_window() { shell_->destroy_window(); }

bool ShellHandle::has_main_window() const { return shell_->window() != nullptr; }

void ShellHandle::post_main(std::function<void()> task) { shell_->post_main(std::move(task)); }

}  // namespace quillo_app::platform

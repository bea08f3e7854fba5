#include "app/system/system_open.h"

#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/util/child_process.h"
#include "core/util/system_error.h"

namespace quillo_app {

namespace {

std::mutex g_settings_mu;
OpenerSettings g_settings;

using quillo_core::util::ChildCommand;
using quillo_core::util::OwnedChild;
using quillo_core::util::os_error;
using quillo_core::util::Stdio;

void reap_in_background(OwnedChild child) {
  try {
    std::thread([child = std::move(child)]() mutable { child.wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener is stopped rather than left unreaped.
  }
}

}  // namespace

OpenerSettings opener_settings() {
  std::lock_guard lock(g_settings_mu);
  return g_settings;
}

void set_opener_settings(OpenerSettings settings) {
  std::lock_guard lock(g_settings_mu);
  g_settings = std::move(settings);
}

OpenResult system_open(std::string_view target, const OpenerSettings& settings) {
  using Status = OpenResult::Status;
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos) {
    return {Status::NotStarted, os_error(EINVAL)};
  }
  if (!settings.program.is_absolute()) return {Status::NotStarted, os_error(EINVAL)};
  ChildCommand command;
  command.program = settings.program;
  command.args = {std::string(target)};
  command.in = command.out = command.err = Stdio::Null;
  std::optional<OwnedChild> child;
  try {
    child.emplace(quillo_core::util::spawn_child(command).child);
  } catch (const std::system_error& error) {
    return {Status::NotStarted, os_error(error.code().value())};
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings.wait;
  while (child->check() == OwnedChild::State::Running) {
    if (Clock::now() >= deadline) {
      reap_in_background(std::move(*child));
      return {Status::StillRunning, {}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int status = child->wait();
  bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return {ok ? Status::Opened : Status::Failed, {}};
}

OpenResult system_open(std::string_view target) { return system_open(target, opener_settings()); }

}  // namespace quillo_app

/*
 * Hands a target to the opener program and reports how that went. A call checks the target, spawns
 * the program directly, then polls for its end until the wait runs out; an opener still running by
 * then is left to a detached thread that collects its exit status. The default settings are shared
 * by the process behind a mutex, and each call works from a copy, so the lock is not held while an
 * opener runs.
 */
#include "app/lifecycle/system_open.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/util/system_error.h"

extern char** environ;

namespace quillo_app {

namespace {

std::mutex g_settings_mu;
OpenerSettings g_settings;

using quillo_core::util::os_error;

// Starts the opener with the standard streams on /dev/null, the signal mask cleared
// and the usual signals at their defaults. Returns 0 or the error number.
int spawn_opener(const std::string& program, const std::string& target, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
  if (int rc = posix_spawnattr_init(&attrs)) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // From here rc keeps the first error and later steps are skipped, so every path reaches the two
  // destroy calls below.
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!rc) rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!rc) rc = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, and main ignores SIGPIPE; without this reset the
  // opener would inherit that.
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  if (!rc) rc = posix_spawnattr_setsigmask(&attrs, &empty);
  if (!rc) rc = posix_spawnattr_setsigdefault(&attrs, &defaults);
  if (!rc) rc = posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!rc) {
    std::string arg0 = program, arg1 = target;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    rc = posix_spawn(&pid, program.c_str(), &actions, &attrs, argv, environ);
  }
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener stays a zombie until Quillo ends.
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
  // The opener could take a leading '-' for an option, and a NUL byte would cut the argument
  // short, since argv holds C strings.
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos) {
    return {Status::NotStarted, os_error(EINVAL)};
  }
  pid_t pid = 0;
  if (int rc = spawn_opener(settings.program.native(), std::string(target), pid)) {
    return {Status::NotStarted, os_error(rc)};
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings.wait;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // An opener ended by a signal has no exit status and counts as failed, like a nonzero one.
      bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return {ok ? Status::Opened : Status::Failed, {}};
    }
    if (done < 0 && errno != EINTR) return {Status::Failed, os_error(errno)};
    // Tested after waitpid, so even a wait of zero polls once. An interrupted waitpid also comes
    // through here and is tried again.
    if (Clock::now() >= deadline) {
      reap_in_background(pid);
      return {Status::StillRunning, {}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

OpenResult system_open(std::string_view target) { return system_open(target, opener_settings()); }

}  // namespace quillo_app

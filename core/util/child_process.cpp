/*
 * Starts child processes through posix_spawn and carries bytes to and from them. spawn_child
 * gathers pipes, file actions, attributes, arguments and environment, then returns an OwnedChild
 * together with the parent's pipe ends. The OwnedChild methods share reaped_: while it is false
 * the pid is taken to be this child's and may be signalled, and whatever reaps the child sets it.
 * LineReader and write_within work on bare descriptors, such as those pipe ends.
 */
#include "core/util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "core/util/utf8.h"

namespace quillo_core::util {

namespace {

std::system_error os_error(int code, const char* what) { return std::system_error(code, std::system_category(), what); }

// A pipe whose both ends are close-on-exec; the child's end is put in place by dup2.
std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2];
  // The flag is set as the pipe is made, so a child started by another thread at that moment
  // cannot inherit an end.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw os_error(errno, "pipe");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Frees what posix_spawn's helpers allocate.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::vector<std::string> child_environment(const ChildCommand& command) {
  EnvVars env = command.base ? *command.base : EnvVars::current();
  // Removals come first, so a name in both lists ends up set: removed "A" with added "A", "1"
  // gives A=1. Of two additions with one name, the later wins.
  for (const auto& name : command.removed) env.unset(name);
  for (const auto& [name, value] : command.added) env.set(name, value);
  std::vector<std::string> entries;
  entries.reserve(env.all().size());
  for (const auto& [name, value] : env.all()) entries.push_back(name + "=" + value);
  return entries;
}

SpawnedChild spawn_child(const ChildCommand& command) {
  SpawnSetup setup;
  UniqueFd child_ends[3];
  UniqueFd parent_ends[3];
  const Stdio modes[3] = {command.in, command.out, command.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::Pipe) {
      auto [read_end, write_end] = make_pipe();
      if (fd == 0) {
        child_ends[fd] = std::move(read_end);
        parent_ends[fd] = std::move(write_end);
      } else {
        child_ends[fd] = std::move(write_end);
        parent_ends[fd] = std::move(read_end);
      }
      posix_spawn_file_actions_adddup2(&setup.actions, child_ends[fd].get(), fd);
    } else if (modes[fd] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // File actions run in the order added: the streams must be in place before everything from 3 up
  // is closed. The folder change still comes before exec, so a relative program path with a slash
  // is resolved in the new folder.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());

  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (command.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's own pid the group id, which is what killpg(pid_) relies on.
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program.string());
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings, so argv_text must be complete first: later growth could
  // move them.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool search = command.program.string().find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) throw os_error(rc, "spawn");
  return SpawnedChild{OwnedChild(pid, command.new_group), std::move(parent_ends[0]), std::move(parent_ends[1]),
                      std::move(parent_ends[2])};
}

OwnedChild::State OwnedChild::check() {
  if (reaped_) return State::Gone;
  siginfo_t info{};
  // With WNOHANG a running child gives success and si_pid 0, while an exited one gives its own
  // pid. WNOWAIT leaves the child waitable, so its pid stays reserved.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == ECHILD) {
      reaped_ = true;
      return State::Gone;
    }
    return State::Running;
  }
  return info.si_pid == pid_ ? State::Exited : State::Running;
}

void OwnedChild::terminate() {
  if (reaped_ || pid_ <= 0) return;
  // The group is killed before waitpid, since the unreaped child keeps the pid, and so the group
  // id, from being reused.
  if (group_) ::killpg(pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

int OwnedChild::wait() {
  if (reaped_ || pid_ <= 0) return -1;
  int status = -1;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return r == pid_ ? status : -1;
}

int OwnedChild::reap_exited() {
  if (reaped_ || pid_ <= 0) return -1;
  if (group_) ::killpg(pid_, SIGKILL);
  return wait();
}

bool OwnedChild::alive() {
  switch (check()) {
    case State::Running:
      return true;
    case State::Exited:
      terminate();
      return false;
    case State::Gone:
      return false;
  }
  return false;
}

void OwnedChild::stop_within(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (check() == State::Running && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(poll);
  // Needed after an exit in time too: it reaps the child and kills what remains of its group.
  terminate();
}

void LineReader::throw_too_long() {
  // The line is dropped with everything read so far.
  std::string().swap(buffer_);
  start_ = 0;
  throw std::length_error("line longer than " + std::to_string(options_.max_line) + " bytes");
}

std::optional<std::string> LineReader::next() {
  constexpr std::size_t kChunk = 8192;
  std::size_t scanned = start_;
  for (;;) {
    std::size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos || (eof_ && start_ < buffer_.size())) {
      std::size_t end = nl != std::string::npos ? nl : buffer_.size();
      // Catches a line that arrives together with its end: with a cap of 100, one read can bring a
      // 150-byte line and its newline.
      if (options_.max_line != 0 && end - start_ > options_.max_line) throw_too_long();
      std::string line;
      if (start_ == 0 && end > kChunk) {
        // A line longer than one read begins the buffer: hand the buffer itself over
        // and keep only what follows the line, rather than copying megabytes.
        std::string rest = nl != std::string::npos ? buffer_.substr(nl + 1) : std::string();
        line = std::move(buffer_);
        line.resize(end);
        // The buffer grew by doubling: give back its slack before the caller reads
        // the line into something as large.
        if (line.capacity() > line.size() + line.size() / 2) line.shrink_to_fit();
        buffer_ = std::move(rest);
        start_ = 0;
      } else {
        line = buffer_.substr(start_, end - start_);
        start_ = nl != std::string::npos ? nl + 1 : buffer_.size();
      }
      // A last line ended by the end of input keeps its "\r", since no "\n" followed it.
      if (options_.strip_cr && nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      // The line is already consumed here, so a call after this error goes on with the next line.
      if (options_.require_utf8 && !is_valid_utf8(line)) throw std::runtime_error(std::string(kNotUtf8Text));
      return line;
    }
    if (eof_) return std::nullopt;
    // Drop what was handed out before reading more.
    buffer_.erase(0, start_);
    start_ = 0;
    if (options_.max_line != 0 && buffer_.size() > options_.max_line) throw_too_long();
    // Only the bytes the next read adds are searched, so a long line is not scanned from its start
    // again.
    scanned = buffer_.size();
    char chunk[kChunk];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno, "read");
    }
    if (n == 0) {
      eof_ = true;
    } else {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

void write_within(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) throw os_error(errno, "write");
  // A full pipe must give EAGAIN rather than block, or the limit could not hold. The flag stays
  // set on return.
  if (!(fl & O_NONBLOCK) && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) throw os_error(errno, "write");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) throw os_error(errno, "write");
    // The limit is looked at only when a write cannot go on, so a zero limit still writes what
    // fits. Less than a millisecond left rounds down to 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::system_error(std::make_error_code(std::errc::timed_out));
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno != EINTR) throw os_error(errno, "write");
  }
}

}  // namespace quillo_core::util

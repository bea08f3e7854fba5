#pragma once
// The one way Quillo starts a child process: an explicit argument list and
// environment, each standard stream a pipe, the null device or inherited, an optional
// working folder and an optional process group of its own. The child is owned: its
// owner checks it, stops it and reaps it, and nothing else waits for it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/util/env.h"
#include "core/util/fd.h"

namespace quillo_core::util {

enum class Stdio { Inherit, Pipe, Null };

struct ChildCommand {
  std::filesystem::path program;  // a path; a bare name is looked up on PATH
  std::vector<std::string> args;  // after the program itself
  // The environment starts as `base` (EnvVars::current() when absent), loses each of
  // `removed`, then gets each of `added` set in order.
  std::optional<EnvVars> base;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> added;
  std::optional<std::filesystem::path> cwd;  // absent: Quillo's own
  bool new_group = false;                    // the child leads a new process group
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

// The environment a command's child gets, as NAME=VALUE entries.
std::vector<std::string> child_environment(const ChildCommand& command);

// A started child. Once reaped it is never signalled again. Dropping it unreaped
// terminates it.
class OwnedChild {
 public:
  OwnedChild(pid_t pid, bool group) : pid_(pid), group_(group) {}
  OwnedChild(OwnedChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), group_(other.group_), reaped_(std::exchange(other.reaped_, true)) {}
  OwnedChild& operator=(OwnedChild&&) = delete;
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;
  ~OwnedChild() { terminate(); }

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

  enum class State { Running, Exited, Gone };
  // Whether the child has exited, without reaping it (waitid with WNOWAIT). Gone: the
  // system knows no such child any more (it is marked reaped).
  State check();
  // Kills the child's group (when it leads one) and the child with SIGKILL and reaps
  // it; nothing once reaped. Errors are ignored.
  void terminate();
  // Waits for the child to exit and reaps it: its wait status (-1 when it was
  // already reaped).
  int wait();
  // For a child that has exited: kills what is left of its group (when it leads one)
  // with SIGKILL, then reaps it. Its wait status, or -1 when it could not be reaped.
  int reap_exited();
  // Whether the child still runs; reaps it once it has exited.
  bool alive();
  // Waits up to `limit` for the child to exit by itself, checking every `poll`, then
  // kills it (as terminate) and reaps it.
  void stop_within(std::chrono::milliseconds limit, std::chrono::milliseconds poll);

 private:
  pid_t pid_;
  bool group_;
  bool reaped_ = false;
};

struct SpawnedChild {
  OwnedChild child;
  UniqueFd in;   // writing end of the child's standard input (Stdio::Pipe)
  UniqueFd out;  // reading end of its standard output
  UniqueFd err;  // reading end of its standard error
};

// Starts the command; every descriptor of Quillo's stays closed in the child, and the
// child starts with default signal handling and an empty signal mask. Throws
// std::system_error with the system's error when it cannot be started.
SpawnedChild spawn_child(const ChildCommand& command);

// Reads lines from a descriptor through an 8 KiB buffer, with no cap on a line's
// length unless one is given. A line ends at "\n" (not part of it); a last line
// without one still counts.
class LineReader {
 public:
  struct Options {
    bool strip_cr = false;     // drop one "\r" before the "\n"
    bool require_utf8 = false;  // a line that is not UTF-8 is an error
    // The longest line in bytes ("\r" included), 0 for no cap. A longer line is an
    // error as soon as that many bytes of it are in, so at most one read more
    // than the cap is ever held.
    std::size_t max_line = 0;
  };
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(int fd, Options options) : fd_(fd), options_(options) {}

  // The next line, or nothing at the end. Throws std::system_error on a read error,
  // std::runtime_error (kNotUtf8Text) on a line that is not UTF-8 and
  // std::length_error on a line longer than max_line.
  std::optional<std::string> next();

 private:
  [[noreturn]] void throw_too_long();

  int fd_;
  Options options_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

// Writes all of `bytes` to a pipe within `limit`. Throws std::system_error on a write
// error, and with std::errc::timed_out when the reader has not taken it in time.
void write_within(int fd, std::string_view bytes, std::chrono::milliseconds limit);

}  // namespace quillo_core::util

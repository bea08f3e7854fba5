#include "core/tool_bridge/tool_bridge.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/util/child_process.h"
#include "core/util/diag.h"
#include "core/util/system_error.h"
#include "core/util/unicode.h"

namespace quillo_core::tool_bridge {

namespace fs = std::filesystem;
using Shared = std::shared_ptr<const rpc::Dispatcher>;

namespace {

// The socket address of `path`; a path that does not fit whole is refused, never cut
// (a cut path would name another file).
sockaddr_un address_of(const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() > kMaxSocketPath || text.find('\0') != std::string::npos) {
    throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                            "tool socket path is longer than " + std::to_string(kMaxSocketPath) + " bytes: " + text);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// Writes all of `bytes`; false when the connection failed.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void accept_loop(util::UniqueFd listener, std::shared_ptr<std::atomic<bool>> stop, Shared dispatcher, Limits limits) {
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    util::UniqueFd connection(fd);
    // A failed accept ends the accepting for good; open connections go on.
    if (stop->load() || fd < 0) return;
    if (open->load() >= limits.max_connections) {
      util::diag("tool socket: " + std::to_string(limits.max_connections) + " connections open; closed a new one");
      continue;
    }
    try {
      ++*open;
      std::thread([connection = std::move(connection), dispatcher, limits, open]() mutable {
        serve(std::move(connection), std::move(dispatcher), limits);
        --*open;
      }).detach();
    } catch (const std::system_error& e) {
      --*open;
      // The connection was closed with the thread's arguments; its client sees the end.
      util::diag(std::string("tool socket: could not serve a connection: ") + e.what());
    }
  }
}

}  // namespace

ToolBridge ToolBridge::start(const fs::path& path, Shared dispatcher, Limits limits) {
  const sockaddr_un address = address_of(path);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::error_code ignored;
  fs::remove(path, ignored);  // a stale socket of an earlier run

  util::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) throw std::system_error(util::last_error(), "tool socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(util::last_error(), "tool socket " + path.native());
  }
  if (::listen(listener.get(), SOMAXCONN) != 0) {
    std::error_code error = util::last_error();
    fs::remove(path, ignored);
    throw std::system_error(error, "tool socket " + path.native());
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread(accept_loop, std::move(listener), stop, std::move(dispatcher), limits).detach();
  } catch (...) {
    fs::remove(path, ignored);
    throw;
  }
  return ToolBridge(path, std::move(stop));
}

ToolBridge::~ToolBridge() {
  if (!stop_) return;
  stop_->store(true);
  // One connection wakes the accept thread, which then sees the flag. It must not
  // wait: with a full backlog the thread has connections to take and wakes anyway.
  try {
    const sockaddr_un address = address_of(path_);
    util::UniqueFd waker(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (waker.get() >= 0) {
      (void)::connect(waker.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
  } catch (const std::system_error&) {
  }
  std::error_code ignored;
  fs::remove(path_, ignored);
}

void serve(util::UniqueFd connection, Shared dispatcher, const Limits& limits) {
  util::UniqueFd writer(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 0));
  if (writer.get() < 0) return;
  // A read that waits longer than the idle time fails, and the connection ends.
  const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(limits.idle).count();
  timeval limit{static_cast<time_t>(idle / 1000000), static_cast<suseconds_t>(idle % 1000000)};
  if (::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return;
  util::LineReader reader(connection.get(), {.strip_cr = true, .require_utf8 = true, .max_line = limits.max_line});
  // Whatever a long line left free goes back to the system with the connection.
  struct Trim {
    ~Trim() { ::malloc_trim(0); }
  } trim;
  for (;;) {
    std::optional<std::string> line;
    try {
      line = reader.next();
    } catch (const std::length_error& e) {
      util::diag(std::string("tool socket: ") + e.what() + "; closed the connection");
      return;
    } catch (const std::exception&) {
      return;  // a read error (the idle time included), or a line that is not UTF-8
    }
    if (!line) return;
    if (util::trim_white_space(*line).empty()) continue;
    std::optional<std::string> reply = dispatcher->handle_line(*line);
    if (!reply) continue;
    reply->push_back('\n');
    if (!send_all(writer.get(), *reply)) return;
  }
}

}  // namespace quillo_core::tool_bridge

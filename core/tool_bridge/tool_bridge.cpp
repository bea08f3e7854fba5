#include "core/tool_bridge/tool_bridge.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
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

using Clock = std::chrono::steady_clock;

// What waits unread on a connection: bytes its client sent, nothing, or its end (the
// client has closed it).
enum class Waiting { Bytes, Nothing, Gone };
Waiting waiting_of(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Waiting::Bytes;
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Waiting::Gone;
  return Waiting::Nothing;
}

// One open connection. Its descriptor is closed when the last holder lets go (the
// registry and the connection's thread), so the accept thread can always shut it
// down while the registry still lists it.
struct Connection {
  explicit Connection(util::UniqueFd socket) : fd(std::move(socket)) {}
  util::UniqueFd fd;
  // Guarded by the registry's lock.
  Clock::time_point idle_since = Clock::now();  // its start, or its last line's answer
  bool busy = false;                            // a line of its is being handled
  bool replying = false;                        // its answer is being sent
  bool dropped = false;                         // shut down by the accept thread
};

// The open connections, oldest first, and the decisions about them: which one a new
// connection replaces at the cap, and which have been idle too long. Closing means
// shutting the socket down; the connection's thread then sees its end.
class Registry : public std::enable_shared_from_this<Registry> {
 public:
  explicit Registry(Limits limits) : limits_(limits) {}

  // Takes `fd` in, closing at the cap one whose client has gone, else the connection
  // idle the longest whose client has sent nothing since its last answer; null when
  // there is none such (the new one is then closed): a connection with a line being
  // handled, or a line waiting to be read, is never closed for a newcomer.
  std::shared_ptr<Connection> admit(util::UniqueFd fd) {
    std::lock_guard lock(mu_);
    if (open_.size() >= limits_.max_connections) {
      auto victim = open_.end();
      for (auto it = open_.begin(); it != open_.end(); ++it) {
        if ((*it)->busy) continue;
        // One whose answer waits for its client to take it is idle, whatever it sent.
        const Waiting waiting = (*it)->replying ? Waiting::Nothing : waiting_of((*it)->fd.get());
        if (waiting == Waiting::Gone) {
          victim = it;
          break;
        }
        if (waiting == Waiting::Nothing && (victim == open_.end() || (*it)->idle_since < (*victim)->idle_since)) {
          victim = it;
        }
      }
      if (victim == open_.end()) return nullptr;
      drop(victim);
    }
    open_.push_back(std::make_shared<Connection>(std::move(fd)));
    return open_.back();
  }

  // A line of `c` is about to be handled; false when `c` was dropped meanwhile
  // (the line is then left alone).
  bool begin(Connection& c) {
    std::lock_guard lock(mu_);
    c.busy = !c.dropped;
    return c.busy;
  }
  // Its answer is given: `c` is idle from now, and its reply is being sent.
  void end(Connection& c) {
    std::lock_guard lock(mu_);
    c.busy = false;
    c.replying = true;
    c.idle_since = Clock::now();
  }
  // Its client has taken the reply.
  void replied(Connection& c) {
    std::lock_guard lock(mu_);
    c.replying = false;
  }
  void remove(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu_);
    std::erase(open_, c);
  }

  // Closes every connection idle for the idle time; how long until the next one
  // could be (a busy one may turn idle at any moment), or nothing with none open.
  std::optional<std::chrono::milliseconds> sweep() {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    auto next = now + limits_.idle;
    for (auto it = open_.begin(); it != open_.end();) {
      Connection& c = **it;
      const auto deadline = c.idle_since + limits_.idle;
      if (!c.busy && deadline <= now) {
        drop(it);
        continue;
      }
      if (!c.busy) next = std::min(next, deadline);
      ++it;
    }
    if (open_.empty()) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(next - now);
  }

 private:
  // Shuts `it` down and forgets it; the caller holds the lock.
  void drop(std::list<std::shared_ptr<Connection>>::iterator& it) {
    (*it)->dropped = true;
    ::shutdown((*it)->fd.get(), SHUT_RDWR);
    it = open_.erase(it);
  }

  const Limits limits_;
  std::mutex mu_;
  std::list<std::shared_ptr<Connection>> open_;
};

// Serves `c` until its client closes it, a read or write fails, a line is not UTF-8
// or longer than the cap, or the accept thread drops it. Lines lose their "\n" and a
// "\r" before it; blank lines are skipped (they count for nothing); a notification
// is not answered.
//
// A line's answer is given once it is handled: the connection is idle from then on,
// also while its reply waits for the client to take it. Nothing more of it is read
// meanwhile (the system's buffers then stop its client), and a client that never takes
// its replies is dropped at the idle time, or for a new connection at the cap, like
// any other idle one: the drop ends the waiting send.
void serve(Connection& c, Registry& registry, const rpc::Dispatcher& dispatcher, const Limits& limits) {
  util::LineReader reader(c.fd.get(), {.strip_cr = true, .require_utf8 = true, .max_line = limits.max_line});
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
      return;  // a read error, or a line that is not UTF-8
    }
    if (!line) return;
    if (util::trim_white_space(*line).empty()) continue;
    if (!registry.begin(c)) return;
    std::optional<std::string> reply = dispatcher.answer_line(*line);
    registry.end(c);
    if (reply && !send_all(c.fd.get(), reply->append("\n"))) return;
    registry.replied(c);
  }
}

// Admits `accepted` and starts its thread.
void start_serving(Registry& registry, util::UniqueFd accepted, const Shared& dispatcher, const Limits& limits) {
  std::shared_ptr<Connection> connection = registry.admit(std::move(accepted));
  if (!connection) {
    util::diag("tool socket: " + std::to_string(limits.max_connections) + " connections busy; closed a new one");
    return;
  }
  try {
    std::thread([connection, registry = registry.shared_from_this(), dispatcher, limits] {
      serve(*connection, *registry, *dispatcher, limits);
      registry->remove(connection);
    }).detach();
  } catch (const std::system_error& e) {
    registry.remove(connection);
    util::diag(std::string("tool socket: could not serve a connection: ") + e.what());
  }
}

// The most connections taken from the backlog in one round before idle ones are
// looked at again.
constexpr int kAcceptsPerRound = SOMAXCONN;

// Admits each new connection and starts its thread, closing idle connections as
// their time runs out, until the stop flag is set or accepting fails. Each round
// takes every connection waiting in the backlog, so clients that connect and close
// again as fast as they can do not keep the backlog full; one whose client has
// already closed it is closed at once.
void accept_into(Registry& registry, const util::UniqueFd& listener, const std::atomic<bool>& stop,
                 const Shared& dispatcher, const Limits& limits) {
  for (;;) {
    const auto wait = registry.sweep();
    pollfd watched{listener.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, wait ? static_cast<int>(std::max<std::int64_t>(wait->count(), 1)) : -1);
    if ((ready < 0 && errno != EINTR) || stop.load()) return;
    if (ready <= 0) continue;
    for (int taken = 0; taken < kAcceptsPerRound && !stop.load(); ++taken) {
      util::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.get() < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
        return;
      }
      if (waiting_of(accepted.get()) == Waiting::Gone) continue;
      start_serving(registry, std::move(accepted), dispatcher, limits);
    }
  }
}


// Takes connections until the bridge is dropped or accepting fails, then closes the
// listener and goes on closing the connections left idle until none is open.
void accept_loop(util::UniqueFd listener, std::shared_ptr<std::atomic<bool>> stop, Shared dispatcher, Limits limits) {
  auto registry = std::make_shared<Registry>(limits);
  accept_into(*registry, listener, *stop, dispatcher, limits);
  listener.reset();
  while (auto wait = registry->sweep()) std::this_thread::sleep_for(*wait);
}

}  // namespace

ToolBridge ToolBridge::start(const fs::path& path, Shared dispatcher, Limits limits) {
  const sockaddr_un address = address_of(path);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::error_code ignored;
  fs::remove(path, ignored);  // a stale socket of an earlier run

  util::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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

}  // namespace quillo_core::tool_bridge

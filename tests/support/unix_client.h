#pragma once
// A client of a Unix-domain stream socket that speaks in lines, for the tests of
// the sockets that serve JSON lines. Reads wait at most ten seconds, so a missing
// reply fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/util/child_process.h"
#include "core/util/fd.h"

namespace quillo_test {

class UnixClient {
 public:
  // `at_once`: the connect fails rather than wait for room in the socket's backlog,
  // as a client of a program's event loop does.
  explicit UnixClient(const std::filesystem::path& path, bool at_once = false)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (at_once ? SOCK_NONBLOCK : 0), 0)) {
    timeval limit{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    std::memcpy(address.sun_path, text.data(), std::min(text.size(), sizeof address.sun_path - 1));
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (at_once) ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
    reader_.emplace(fd_.get());
  }
  bool connected() const { return connected_; }
  // Sends `bytes`; false when the peer has closed the connection.
  bool offer(const std::string& bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void send(const std::string& bytes) { ASSERT_TRUE(offer(bytes)); }
  // Sends `piece` up to `times` times, with no line break, until the peer stops
  // taking it; the bytes sent.
  std::size_t flood(const std::string& piece, std::size_t times) {
    std::size_t sent = 0;
    for (std::size_t i = 0; i < times; ++i) {
      const ssize_t n = ::send(fd_.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }
  // Sends `piece` again and again, never reading, as long as the peer takes it: until
  // it has taken nothing for `quiet`, `most` bytes went, or it closed the connection.
  // The bytes sent.
  std::size_t fill(const std::string& piece, std::size_t most, std::chrono::milliseconds quiet) {
    std::size_t sent = 0;
    while (sent < most) {
      pollfd room{fd_.get(), POLLOUT, 0};
      if (::poll(&room, 1, static_cast<int>(quiet.count())) <= 0 || (room.revents & (POLLERR | POLLHUP))) break;
      const std::size_t at = sent % piece.size();
      const ssize_t n = ::send(fd_.get(), piece.data() + at, piece.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }
  // Whether the peer has closed the connection (a send fails), without waiting.
  bool closed() {
    const ssize_t n = ::send(fd_.get(), "\n", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
  // The next line, or nothing when the peer closed (or reset) the connection.
  std::optional<std::string> line() {
    try {
      return reader_->next();
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::connection_reset) return std::nullopt;
      throw;
    }
  }

 private:
  quillo_core::util::UniqueFd fd_;
  bool connected_ = false;
  std::optional<quillo_core::util::LineReader> reader_;
};

// Another local program that connects and closes again as fast as it can, on
// `threads` threads, for as long as it lives; its connects wait for room in the
// socket's backlog when `wait`, else they fail at once when there is none.
class Churner {
 public:
  Churner(const std::filesystem::path& path, int threads, bool wait = false) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.native().size(), sizeof address.sun_path - 1));
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, address, wait] {
        while (!stop_) {
          quillo_core::util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
          timeval limit{0, 100000};
          ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
          if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) ++connects_;
        }
      });
    }
  }
  ~Churner() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }
  // How many of its connects the socket took.
  long connects() const { return connects_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<long> connects_ = 0;
  std::vector<std::thread> threads_;
};

// Another local program, run by the staged bun, that connects and closes again as
// fast as its event loop lets it (tests/fixtures/agent_host/churn.ts), for as long as
// it lives; constructed once it churns.
class ScriptChurner {
 public:
  ScriptChurner(const std::filesystem::path& bun, const std::filesystem::path& script, const std::filesystem::path& path) {
    quillo_core::util::ChildCommand command;
    command.program = bun;
    command.args = {"run", script.string()};
    command.added = {{"QUILLO_TEST_SOCKET", path.string()}};
    command.out = quillo_core::util::Stdio::Pipe;
    child_.emplace(quillo_core::util::spawn_child(command));
    quillo_core::util::LineReader out(child_->out.get());
    EXPECT_EQ(out.next(), "churning");
  }

 private:
  std::optional<quillo_core::util::SpawnedChild> child_;
};

// Another local program's client: connects, sends the start of a line, then a
// space every `pause` with never a line end, until the connection is closed.
class Trickler {
 public:
  Trickler(const std::filesystem::path& path, std::chrono::milliseconds pause) : client_(path) {
    EXPECT_TRUE(client_.offer("{\"id\":1,"));
    thread_ = std::thread([this, pause] {
      while (!stop_ && client_.offer(" ")) std::this_thread::sleep_for(pause);
      closed_ = !stop_;
    });
  }
  ~Trickler() {
    stop_ = true;
    thread_.join();
  }
  // Whether the server closed the connection.
  bool closed() const { return closed_; }

 private:
  UnixClient client_;
  std::atomic<bool> stop_ = false, closed_ = false;
  std::thread thread_;
};

}  // namespace quillo_test

/*
 * Plays the user's browser over blocking sockets. raw_callback does one exchange of bytes,
 * loopback_get wraps it in a GET request, location_of picks the redirect out of the answer, and
 * visit chains the two requests. FakeBrowser runs each visit on its own thread; one mutex guards
 * its lists and last reply, and is not held during network work.
 */
#include "tests/support/fake_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/util/ascii.h"
#include "core/util/fd.h"

namespace quillo_test {

namespace {

constexpr std::string_view kLoopback = "http://127.0.0.1:";

}  // namespace

std::string raw_callback(std::uint16_t port, std::string_view bytes, std::size_t piece) {
  quillo_core::util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return "";
  // A send or receive blocked for 10 seconds fails, which ends its loop below instead of hanging
  // the test.
  timeval limit{10, 0};
  (void)setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Turns off Nagle's algorithm, so small writes of `piece` bytes are not held back to be merged.
  const int one = 1;
  (void)setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return "";
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t size = piece == 0 ? rest.size() : std::min(piece, rest.size());
    // With MSG_NOSIGNAL a write to a closed peer returns an error; otherwise SIGPIPE could end the
    // test program.
    const ssize_t sent = ::send(fd.get(), rest.data(), size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;  // the peer closed: read what it answered
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

std::optional<std::string> loopback_get(std::string_view url) {
  if (!url.starts_with(kLoopback)) return std::nullopt;
  const std::string_view rest = url.substr(kLoopback.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  int port = 0;
  for (char c : rest.substr(0, slash)) {
    // The range is checked before multiplying, so port cannot overflow: "700001" reaches 70000 and
    // is refused at its sixth digit.
    if (c < '0' || c > '9' || port > 65535) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  const std::string host(rest.substr(0, slash));
  const std::string request = "GET " + std::string(rest.substr(slash)) + " HTTP/1.1\r\nHost: 127.0.0.1:" + host +
                              "\r\nConnection: close\r\n\r\n";
  return raw_callback(static_cast<std::uint16_t>(port), request);
}

std::optional<std::string> location_of(std::string_view answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  std::string_view head = answer.substr(0, end);
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    // `at` now stands after a CRLF, so the status line is never examined. On the last header line
    // find gives npos, and substr cuts the oversized count to the end of head.
    std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (quillo_core::util::ascii_lower(std::string(line.substr(0, colon))) != "location") continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> visit(std::string_view url) {
  auto page = loopback_get(url);
  if (!page) return std::nullopt;
  auto location = location_of(*page);
  if (!location || !location->starts_with(kLoopback)) return std::nullopt;
  return loopback_get(*location);
}

FakeBrowser::~FakeBrowser() {
  std::vector<std::thread> visits;
  {
    std::lock_guard lock(mu_);
    visits.swap(visits_);
  }
  // Joined with mu_ released: a finishing visit locks mu_ to store its reply, so joining under the
  // lock could deadlock.
  for (std::thread& t : visits) t.join();
}

quillo_core::util::Outcome<void> FakeBrowser::open(std::string_view url) {
  std::lock_guard lock(mu_);
  opened_.emplace_back(url);
  if (!opens_) return quillo_core::util::Outcome<void>::fail(std::string(quillo_core::orvane::kCouldNotOpenBrowser));
  visits_.emplace_back([this, target = std::string(url)] {
    auto reply = visit(target);
    std::lock_guard lock(mu_);
    // A visit that reached no callback leaves an earlier reply in place.
    if (reply) reply_ = std::move(reply);
  });
  return quillo_core::util::Outcome<void>::ok();
}

std::vector<std::string> FakeBrowser::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::optional<std::string> FakeBrowser::wait_callback_reply() {
  std::vector<std::thread> visits;
  {
    std::lock_guard lock(mu_);
    visits.swap(visits_);
  }
  for (std::thread& t : visits) t.join();
  std::lock_guard lock(mu_);
  return reply_;
}

}  // namespace quillo_test

#pragma once
// What a web fetch reaches the network through: a name resolver, a connector that
// opens the sockets, and the time limits. The commands always use `NetEnv::production()`
// (the system's name lookup, plain TCP sockets, 5 s / 5 s / 20 s); tests hand the fetch
// functions another resolver and connector. Neither of them can loosen the address
// checks: every address a resolver answers and every address a connection is opened
// to passes them first (agent.h), whatever the environment.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/outcome.h"

namespace quillo_core::website_fetch {

using Clock = std::chrono::steady_clock;

// An IPv4 or IPv6 address, in network byte order.
struct IpAddress {
  std::variant<in_addr, in6_addr> value;

  // Dotted decimal or a standard IPv6 text form (no brackets, no zone); nothing otherwise.
  static std::optional<IpAddress> parse(std::string_view text);
  // The address of an IPv4 or IPv6 socket address of `length` bytes.
  static std::optional<IpAddress> of(const sockaddr* address, socklen_t length);

  bool is_v6() const { return std::holds_alternative<in6_addr>(value); }
  // The text form ("93.184.216.34", "2606:2800:220:1::1").
  std::string text() const;
  bool operator==(const IpAddress& other) const;
};

// `is_public` (address_checks.h) for either family.
bool is_public(const IpAddress& address);

// Why a name lookup gave no addresses.
enum class ResolveFailure {
  Timeout,   // no answer before the deadline
  NotFound,  // the lookup failed
};
using Resolution = util::Outcome<std::vector<IpAddress>, ResolveFailure>;

// Looks up the addresses of a host name. Must answer by `deadline` and must not throw.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Resolution resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) = 0;
};

// The socket libcurl asks for, to reach `address` (the port included).
struct SocketRequest {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Opens the socket of one connection, after the address checks passed, and gives
// it to libcurl (which then owns and connects it); -1 for none. It may rewrite the
// request's address, within the request's length, to make libcurl connect elsewhere
// (tests dial a stand-in on 127.0.0.1). Must not throw.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual int open(SocketRequest& request) = 0;
};

// The time limits of one fetch.
struct Settings {
  std::chrono::milliseconds resolve{5000};  // each name lookup
  std::chrono::milliseconds connect{5000};  // each connection
  std::chrono::milliseconds whole{20000};   // the whole call, redirects and body included
};

struct NetEnv {
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<Connector> connector;
  Settings settings;

  // The system's name lookup and plain sockets, with the limits above.
  static NetEnv production();
};

// The system's name lookup (getaddrinfo) run on a helper thread and waited for until
// the deadline; an answer that comes later is dropped. At most 16 addresses, in the
// order the system gives them, repeats left out. `lookup` replaces getaddrinfo (tests).
class SystemResolver final : public Resolver {
 public:
  using Lookup = std::function<Resolution(const std::string& host, std::uint16_t port)>;
  SystemResolver();
  explicit SystemResolver(Lookup lookup);
  Resolution resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) override;

 private:
  Lookup lookup_;
};

// The most addresses a lookup hands on.
inline constexpr std::size_t kMaxResolvedAddresses = 16;

}  // namespace quillo_core::website_fetch

/*
 * Holds IPv4 and IPv6 addresses in one type, looks names up under a deadline and opens sockets.
 * `system_lookup` turns the system's answer into addresses through `IpAddress::of`;
 * `SystemResolver::resolve` runs it on a detached thread, and the two sides meet in a
 * `PendingLookup` guarded by its mutex. `NetEnv::production` bundles resolver, connector and
 * default limits.
 */
#include "core/website_fetch/net_env.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/website_fetch/address_checks.h"

namespace quillo_core::website_fetch {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // `inet_pton` needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return IpAddress{v4};
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return IpAddress{v6};
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::of(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::nullopt;
  // Copied out rather than cast: the caller's buffer need not be aligned for the family's type.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return IpAddress{v4.sin_addr};
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return IpAddress{v6.sin6_addr};
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  // Sized for the longer IPv6 form, so both families fit.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<in_addr>(&value)) {
    inet_ntop(AF_INET, v4, buffer, sizeof buffer);
  } else {
    inet_ntop(AF_INET6, &std::get<in6_addr>(value), buffer, sizeof buffer);
  }
  return buffer;
}

bool IpAddress::operator==(const IpAddress& other) const {
  if (value.index() != other.value.index()) return false;
  if (const auto* v4 = std::get_if<in_addr>(&value)) return v4->s_addr == std::get<in_addr>(other.value).s_addr;
  return std::memcmp(&std::get<in6_addr>(value), &std::get<in6_addr>(other.value), sizeof(in6_addr)) == 0;
}

bool is_public(const IpAddress& address) {
  return std::visit([](const auto& a) { return website_fetch::is_public(a); }, address.value);
}

namespace {

Resolution system_lookup(const std::string& host, std::uint16_t) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return Resolution::fail(ResolveFailure::NotFound);
  std::vector<IpAddress> addresses;
  // The cap counts distinct addresses, because repeats are not added.
  for (const addrinfo* a = found; a != nullptr && addresses.size() < kMaxResolvedAddresses; a = a->ai_next) {
    std::optional<IpAddress> address = IpAddress::of(a->ai_addr, a->ai_addrlen);
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
    }
  }
  freeaddrinfo(found);
  // The list can be empty on success, when no entry was of a known family.
  return Resolution::ok(std::move(addresses));
}

// A plain socket of the family libcurl asks for; libcurl connects it.
class SystemConnector final : public Connector {
 public:
  int open(SocketRequest& request) override {
    // SOCK_CLOEXEC sets the flag as the socket is made, so a process started from another thread
    // at that moment does not inherit it.
    return ::socket(request.family, request.socktype | SOCK_CLOEXEC, request.protocol);
  }
};

// What the waiting caller and the lookup thread share; the thread keeps it alive
// after a caller that stopped waiting has gone.
struct PendingLookup {
  std::mutex mu;
  std::condition_variable done_signal;
  bool done = false;
  Resolution result = Resolution::fail(ResolveFailure::NotFound);
};

}  // namespace

SystemResolver::SystemResolver() : lookup_(system_lookup) {}
SystemResolver::SystemResolver(Lookup lookup) : lookup_(std::move(lookup)) {}

Resolution SystemResolver::resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  auto pending = std::make_shared<PendingLookup>();
  try {
    // Captured by value: the thread may outlive this call, the resolver and the caller's `host`.
    std::thread([pending, lookup = lookup_, host, port] {
      Resolution result = Resolution::fail(ResolveFailure::NotFound);
      // An exception leaving a thread's function ends the process, so one from the lookup is
      // dropped and the result stays NotFound.
      try {
        result = lookup(host, port);
      } catch (...) {
      }
      // Locked only after the lookup: held during it, the mutex would keep the caller from
      // returning at its deadline.
      std::lock_guard lock(pending->mu);
      pending->result = std::move(result);
      pending->done = true;
      pending->done_signal.notify_all();
    }).detach();
  } catch (...) {
    return Resolution::fail(ResolveFailure::NotFound);  // no thread to look the name up on
  }
  std::unique_lock lock(pending->mu);
  // The predicate covers false wake-ups and an answer that arrived before the wait began.
  if (!pending->done_signal.wait_until(lock, deadline, [&] { return pending->done; })) {
    return Resolution::fail(ResolveFailure::Timeout);
  }
  // Moving is sound because the lock is held and the thread writes the result only once, before
  // setting `done`.
  return std::move(pending->result);
}

NetEnv NetEnv::production() {
  return {std::make_shared<SystemResolver>(), std::make_shared<SystemConnector>(), Settings{}};
}

}  // namespace quillo_core::website_fetch

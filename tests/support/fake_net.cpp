/*
 * Replaces name lookup and connecting for web fetches with tables filled by the test. resolve()
 * answers for hosts named through answer() or hang(); open() looks up the address and port about
 * to be dialled and rewrites them to a local port on 127.0.0.1. A host or address missing from its
 * table records a test failure and returns an error to the fetch. Both classes guard their tables
 * with a mutex and count calls separately.
 */
#include "tests/support/fake_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace quillo_test {

using website_fetch::IpAddress;

namespace {

IpAddress address_of(const std::string& text) {
  std::optional<IpAddress> address = IpAddress::parse(text);
  if (!address) throw std::invalid_argument("not an IP address: " + text);
  return *address;
}

// Copies into the concrete type instead of casting the pointer, and treats a family other than
// AF_INET as IPv6.
std::uint16_t port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    return ntohs(v4.sin_port);
  }
  sockaddr_in6 v6;
  std::memcpy(&v6, &address, sizeof v6);
  return ntohs(v6.sin6_port);
}

sockaddr_in loopback(int port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return v4;
}

}  // namespace

void FakeResolver::answer(const std::string& host, const std::vector<std::string>& addresses) {
  std::vector<IpAddress> parsed;
  // Parsed before the lock is taken: a bad address throws with the earlier answer still in place.
  for (const std::string& text : addresses) parsed.push_back(address_of(text));
  std::lock_guard lock(mu_);
  answers_[host] = std::move(parsed);
}

void FakeResolver::hang(const std::string& host) {
  std::lock_guard lock(mu_);
  hanging_.push_back(host);
}

website_fetch::Resolution FakeResolver::resolve(const std::string& host, std::uint16_t,
                                                website_fetch::Clock::time_point deadline) {
  using website_fetch::Resolution;
  ++calls_;
  std::unique_lock lock(mu_);
  // Checked before answers_, so hang() wins for a host that has both.
  if (std::find(hanging_.begin(), hanging_.end(), host) != hanging_.end()) {
    // No answer ever comes: wait out the deadline as a real lookup would.
    std::condition_variable never;
    // Nothing notifies this and the predicate stays false, so it returns at the deadline; mu_ is
    // released meanwhile and other lookups go on.
    never.wait_until(lock, deadline, [] { return false; });
    return Resolution::fail(website_fetch::ResolveFailure::Timeout);
  }
  auto it = answers_.find(host);
  if (it == answers_.end()) {
    ADD_FAILURE() << "the fetch looked up a host the test did not name: " << host;
    return Resolution::fail(website_fetch::ResolveFailure::NotFound);
  }
  return Resolution::ok(it->second);
}

void LoopbackConnector::route(const std::string& address, std::uint16_t port, int local_port) {
  std::lock_guard lock(mu_);
  routes_.push_back({address_of(address), port, local_port});
}

int LoopbackConnector::open(website_fetch::SocketRequest& request) {
  ++opens_;
  std::optional<IpAddress> address =
      IpAddress::of(reinterpret_cast<const sockaddr*>(&request.address), request.length);
  const std::uint16_t port = port_of(request.address);
  std::lock_guard lock(mu_);
  // The first match wins, so routing the same address and port again has no effect. An address
  // that did not parse matches nothing.
  auto route = std::find_if(routes_.begin(), routes_.end(),
                            [&](const Route& r) { return address && r.address == *address && r.port == port; });
  if (route == routes_.end()) {
    ADD_FAILURE() << "the fetch dialled an address the test did not route: "
                  << (address ? address->text() : "(not IP)") << " port " << port;
    return -1;
  }
  // An IPv4 socket to the stand-in, whatever the family asked for: an IPv4 socket
  // address fits in the room of either.
  const sockaddr_in target = loopback(route->local_port);
  // Clears the whole storage first, so no bytes of a longer IPv6 address remain behind the IPv4
  // one.
  std::memset(&request.address, 0, sizeof request.address);
  std::memcpy(&request.address, &target, sizeof target);
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

website_fetch::NetEnv net_env(std::shared_ptr<FakeResolver> resolver, std::shared_ptr<LoopbackConnector> connector,
                              std::optional<website_fetch::Settings> settings) {
  website_fetch::Settings limits;
  limits.resolve = std::chrono::milliseconds(300);
  limits.connect = std::chrono::milliseconds(300);
  limits.whole = std::chrono::seconds(2);
  // Given settings replace the short limits as a whole; the two are not merged.
  return {std::move(resolver), std::move(connector), settings.value_or(limits)};
}

}  // namespace quillo_test

#include "app/lifecycle/loopback_fetch_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "core/util/ascii.h"
#include "core/website_fetch/address_checks.h"

namespace quillo_app {

namespace {

namespace fetching = quillo_core::website_fetch;
using fetching::IpAddress;

// What the test host's name is answered with: a public address, so that every check
// runs on it as on any other answer.
constexpr const char* kStandIn = "198.20.0.1";

// Shared by the resolver and the connector of one call.
struct Routing {
  LoopbackFetchHost host;
  IpAddress stand_in;
  std::atomic<bool> armed{false};  // the call looked the test host up
};

class LoopbackResolver final : public fetching::Resolver {
 public:
  LoopbackResolver(std::shared_ptr<Routing> routing, std::shared_ptr<fetching::Resolver> inner)
      : routing_(std::move(routing)), inner_(std::move(inner)) {}

  fetching::Resolution resolve(const std::string& host, std::uint16_t port,
                               fetching::Clock::time_point deadline) override {
    if (!quillo_core::util::equals_ascii_ignoring_case(host, routing_->host.name)) {
      return inner_->resolve(host, port, deadline);
    }
    routing_->armed = true;
    return fetching::Resolution::ok({routing_->stand_in});
  }

 private:
  std::shared_ptr<Routing> routing_;
  std::shared_ptr<fetching::Resolver> inner_;
};

class LoopbackConnector final : public fetching::Connector {
 public:
  LoopbackConnector(std::shared_ptr<Routing> routing, std::shared_ptr<fetching::Connector> inner)
      : routing_(std::move(routing)), inner_(std::move(inner)) {}

  int open(fetching::SocketRequest& request) override {
    const std::optional<IpAddress> address =
        IpAddress::of(reinterpret_cast<const sockaddr*>(&request.address), request.length);
    if (!address || !(*address == routing_->stand_in)) return inner_->open(request);
    if (!routing_->armed) return -1;  // the stand-in named directly: refused
    // An IPv4 socket address fits in the room of either family's.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(routing_->host.port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memset(&request.address, 0, sizeof request.address);
    std::memcpy(&request.address, &target, sizeof target);
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }

 private:
  std::shared_ptr<Routing> routing_;
  std::shared_ptr<fetching::Connector> inner_;
};

}  // namespace

std::optional<LoopbackFetchHost> loopback_fetch_host(const quillo_core::util::EnvVars& env, bool automation) {
  if (!automation) return std::nullopt;
  const std::optional<std::string_view> value = env.get(kLoopbackFetchHostVar);
  if (!value) return std::nullopt;
  const std::size_t colon = value->rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string name(value->substr(0, colon));
  const std::string_view digits = value->substr(colon + 1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
  if (name.ends_with('.')) name.pop_back();
  // Only a complete host name: never an IP literal, a local name or anything the URL
  // check refuses.
  const std::optional<quillo_core::util::Uri> uri = fetching::parse("http://" + name + "/");
  if (!uri || uri->host_kind != quillo_core::util::Uri::HostKind::Name || uri->host != name ||
      !fetching::validate_uri(*uri)) {
    return std::nullopt;
  }
  return LoopbackFetchHost{std::move(name), static_cast<std::uint16_t>(port)};
}

fetching::NetEnv loopback_fetch_env(const LoopbackFetchHost& host, fetching::NetEnv inner) {
  auto routing = std::make_shared<Routing>();
  routing->host = host;
  routing->stand_in = *IpAddress::parse(kStandIn);
  return {std::make_shared<LoopbackResolver>(routing, std::move(inner.resolver)),
          std::make_shared<LoopbackConnector>(routing, std::move(inner.connector)), inner.settings};
}

}  // namespace quillo_app

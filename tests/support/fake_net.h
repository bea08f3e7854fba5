#pragma once
// Stand-ins for the name lookup and the connector of web fetching
// (core/website_fetch/net_env.h), so that fetches run against FakeHttpServer on
// 127.0.0.1 while every address check still sees public addresses:
//
//   auto resolver = std::make_shared<quillo_test::FakeResolver>();
//   auto connector = std::make_shared<quillo_test::LoopbackConnector>();
//   resolver->answer("site.example", {"93.184.216.34"});
//   connector->route("93.184.216.34", 80, server.port());
//   auto page = website_fetch::fetch("http://site.example/", quillo_test::net_env(resolver, connector));
//
// Nothing here ever falls back to the system's lookup or dials anything but 127.0.0.1:
// an unknown host or an unrouted address fails the test.
//
// Link with `LIBS quillo_test_net`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/website_fetch/net_env.h"

namespace quillo_test {

namespace website_fetch = quillo_core::website_fetch;

class FakeResolver final : public website_fetch::Resolver {
 public:
  // `host` resolves to `addresses` (texts, either family).
  void answer(const std::string& host, const std::vector<std::string>& addresses);
  // `host` gives no answer: the lookup waits for its deadline, then times out.
  void hang(const std::string& host);

  website_fetch::Resolution resolve(const std::string& host, std::uint16_t port,
                                    website_fetch::Clock::time_point deadline) override;
  std::size_t calls() const { return calls_; }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<website_fetch::IpAddress>> answers_;
  std::vector<std::string> hanging_;
  std::atomic<std::size_t> calls_{0};
};

class LoopbackConnector final : public website_fetch::Connector {
 public:
  // Connections to `address` (either family) on `port` reach 127.0.0.1 on
  // `local_port`: the connector opens an IPv4 socket and rewrites the address libcurl
  // dials.
  void route(const std::string& address, std::uint16_t port, int local_port);

  int open(website_fetch::SocketRequest& request) override;
  // How many sockets were asked for.
  std::size_t opens() const { return opens_; }

 private:
  struct Route {
    website_fetch::IpAddress address;
    std::uint16_t port;
    int local_port;
  };
  std::mutex mu_;
  std::vector<Route> routes_;
  std::atomic<std::size_t> opens_{0};
};

// An environment over the two, with short limits (300 ms to resolve, 300 ms to
// connect, 2 s for the whole call) unless `settings` is given.
website_fetch::NetEnv net_env(std::shared_ptr<FakeResolver> resolver, std::shared_ptr<LoopbackConnector> connector,
                              std::optional<website_fetch::Settings> settings = std::nullopt);

}  // namespace quillo_test

#pragma once
// A small fake HTTP server for tests of code that talks to network peers (provider
// APIs, the Orvane service, web pages). It listens on 127.0.0.1 on a port the system
// picks, answers each route from a script and logs every request it gets.
//
//   quillo_test::FakeHttpServer server;
//   server.on("POST", "/v1/images/generations", {FakeResponse::json(200, R"({"data":[]})")});
//   call_the_code_under_test(server.url("/v1/images/generations"));
//   ASSERT_EQ(server.requests().size(), 1u);
//   EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer k");
//
// A route is a method and an exact path (the query is not part of it). Its answers
// are given out in order and the last one repeats; a handler can compute answers
// instead. A request to a route without a script goes to the catch-all handler when
// one is set, else gets 404; it is logged as well.
//
// Link with `LIBS quillo_test_http`.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo_test {

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // further header lines
  // Waits this long before answering (ends early when the server stops): for tests
  // of time limits.
  std::chrono::milliseconds delay{0};
  // Sends the body in chunks of 64 KiB with chunked transfer encoding, so the peer
  // learns its length only at the end.
  bool chunked = false;
  // Declares the whole body's length but sends only its first N bytes, then drops
  // the connection: a body that breaks off.
  std::optional<std::size_t> break_after;

  static FakeResponse json(int status, std::string body) { return make(status, std::move(body), "application/json"); }
  static FakeResponse text(int status, std::string body) { return make(status, std::move(body), "text/plain"); }
  // A redirect to `location` (absolute, or a path on this server).
  static FakeResponse redirect(int status, std::string location) {
    FakeResponse r = make(status, "", "text/plain");
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }

 private:
  static FakeResponse make(int status, std::string body, std::string content_type) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
  }
};

// One request as the server received it.
struct FakeRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent on the request line, query included
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first value of the header `name` (any case), if sent.
  std::optional<std::string> header(std::string_view name) const;
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeHttpServer {
 public:
  // Starts listening on 127.0.0.1 on `port` (0: a free port the system picks);
  // ready when constructed. Throws std::runtime_error when it cannot bind.
  explicit FakeHttpServer(int port = 0);
  // Stops the server (answers in progress end first).
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Answers for `method` `path`, given out in order; the last one repeats. Replaces
  // an earlier script or handler of the route.
  void on(std::string method, std::string path, std::vector<FakeResponse> answers);
  // A handler that computes each answer (runs on a server thread; must not throw).
  void on(std::string method, std::string path, FakeHandler handler);

  // Answers every request no route matches.
  void otherwise(FakeHandler handler);

  // Every request so far, in the order received.
  std::vector<FakeRequest> requests() const;
  // Those to one path.
  std::vector<FakeRequest> requests(std::string_view path) const;
  std::size_t request_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillo_test

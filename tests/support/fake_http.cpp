/*
 * Runs an httplib server on a thread of its own and answers requests from per-route scripts. One
 * handler serves the six registered methods: under the mutex it logs the request and picks a
 * scripted answer or a callable, then runs the callable unlocked, waits out a delay and fills in
 * the response. Test threads change routes and read the log under that same mutex, so both may
 * happen while requests arrive. Construction returns once the accept loop runs; destruction wakes
 * delayed answers before it joins the thread.
 */
#include "tests/support/fake_http.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillo_test {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Holds either a script or a handler. next counts the requests answered from the script and may
// run past the end of answers; handle() clamps it.
struct Route {
  std::vector<FakeResponse> answers;
  std::size_t next = 0;
  FakeHandler handler;
};

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// mu guards stopping, routes, otherwise and log. port is written before the thread starts and only
// read afterwards, so port() and url() take no lock.
struct FakeHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;

  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Route> routes;
  FakeHandler otherwise;
  std::vector<FakeRequest> log;

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest request;
    request.method = req.method;
    request.path = req.path;
    request.target = req.target;
    for (const auto& [name, value] : req.headers) request.headers.emplace(lower(name), value);
    request.body = req.body;

    FakeResponse answer;
    FakeHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(request);
      auto it = routes.find({req.method, req.path});
      if (it == routes.end() && otherwise) {
        handler = otherwise;
      } else if (it == routes.end()) {
        answer = FakeResponse::text(404, "no answer scripted for " + req.method + " " + req.path);
      } else if (it->second.handler) {
        handler = it->second.handler;
      } else {
        Route& route = it->second;
        // With two answers, next = 0, 1, 2 picks index 0, 1, 1. on() refuses an empty script, so
        // size() - 1 does not wrap for a scripted route.
        answer = route.answers[std::min(route.next, route.answers.size() - 1)];
        ++route.next;
      }
    }
    // Called without the lock, so a handler may itself call requests() or on(), and a slow one
    // does not block other requests.
    if (handler) answer = handler(request);
    if (answer.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mu);
      // The predicate also catches a stop signalled before this wait began, and wait_for releases
      // mu while it sleeps.
      stopping_cv.wait_for(lock, answer.delay, [&] { return stopping; });
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.break_after) {
      // The provider runs after handle() has returned, so it shares ownership of the body instead
      // of pointing into answer.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      const std::size_t sent = std::min(*answer.break_after, body->size());
      res.set_content_provider(body->size(), answer.content_type,
                               [body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // For a 100-byte body and break_after 40, the first call writes
                                 // 40 bytes and the next, at offset 40, fails with 60 declared
                                 // bytes still unsent.
                                 if (offset >= sent) return false;  // drops the connection
                                 return sink.write(body->data() + offset, sent - offset);
                               });
      return;
    }
    if (!answer.chunked) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_chunked_content_provider(answer.content_type,
                                     [body](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset < body->size()) {
                                         std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
                                         return sink.write(body->data() + offset, n);
                                       }
                                       sink.done();
                                       return true;
                                     });
  }
};

FakeHttpServer::FakeHttpServer(int port) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl->server.Get(".*", handler);
  impl->server.Post(".*", handler);
  impl->server.Put(".*", handler);
  impl->server.Patch(".*", handler);
  impl->server.Delete(".*", handler);
  impl->server.Options(".*", handler);

  if (port == 0) {
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
  } else if (impl->server.bind_to_port("127.0.0.1", port)) {
    impl->port = port;
  }
  // Both kinds of bind failure end here with a port that is not positive. The thread is not
  // started yet, so throwing leaves nothing to join.
  if (impl->port <= 0) {
    throw std::runtime_error("fake HTTP server: cannot bind to 127.0.0.1:" + std::to_string(port));
  }
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() only works once the accept loop runs.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Set under the lock, so an answer between testing the flag and going to sleep cannot miss the
    // wake-up. Without it the join would wait out the longest delay.
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void FakeHttpServer::on(std::string method, std::string path, std::vector<FakeResponse> answers) {
  if (answers.empty()) throw std::invalid_argument("fake HTTP server: a script needs at least one answer");
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Assigning a whole Route resets next to 0 and drops an earlier handler.
  impl_->routes[{std::move(method), std::move(path)}] = Route{std::move(answers), 0, {}};
}

void FakeHttpServer::on(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

void FakeHttpServer::otherwise(FakeHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->otherwise = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

std::vector<FakeRequest> FakeHttpServer::requests(std::string_view path) const {
  std::vector<FakeRequest> out;
  // requests() returns a copy and takes the lock itself, so elements can be moved out without
  // touching the log.
  for (FakeRequest& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log.size();
}

}  // namespace quillo_test

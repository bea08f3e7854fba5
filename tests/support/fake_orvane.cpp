#include "tests/support/fake_orvane.h"

#include <stdexcept>

namespace quillo_test {

using quillo_core::util::json;

std::string target_path(const FakeRequest& request) { return request.target.substr(0, request.target.find('?')); }

// ---- FakeGate ---------------------------------------------------------------------

bool FakeGate::wait_held(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return arrived_ >= count; });
}

void FakeGate::release() {
  std::lock_guard lock(mu_);
  open_ = true;
  changed_.notify_all();
}

void FakeGate::pass() {
  std::unique_lock lock(mu_);
  ++arrived_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

// ---- FakeOrvane -------------------------------------------------------------------

FakeOrvane::FakeOrvane(int port) : server_(port) {
  server_.otherwise([this](const FakeRequest& request) { return answer(request); });
}

FakeOrvane::~FakeOrvane() {
  std::lock_guard lock(mu_);
  for (auto& [key, gate] : gates_) gate->release();
}

std::string FakeOrvane::origin() const { return server_.url(); }

void FakeOrvane::script(std::string method, std::string path, FakeResponse reply) {
  std::lock_guard lock(mu_);
  scripted_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeOrvane::route(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(mu_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

std::shared_ptr<FakeGate> FakeOrvane::gate(std::string method, std::string path) {
  auto gate = std::make_shared<FakeGate>();
  std::lock_guard lock(mu_);
  gates_[{std::move(method), std::move(path)}] = gate;
  return gate;
}

FakeResponse FakeOrvane::answer(const FakeRequest& request) {
  const Key key{request.method, target_path(request)};
  std::shared_ptr<FakeGate> gate;
  {
    std::lock_guard lock(mu_);
    if (auto found = gates_.find(key); found != gates_.end()) gate = found->second;
  }
  if (gate) gate->pass();
  FakeHandler handler;
  {
    std::lock_guard lock(mu_);
    if (auto found = scripted_.find(key); found != scripted_.end() && !found->second.empty()) {
      FakeResponse reply = std::move(found->second.front());
      found->second.pop_front();
      return reply;
    }
    if (auto found = handlers_.find(key); found != handlers_.end()) handler = found->second;
  }
  if (handler) return handler(request);
  return FakeResponse::json(404, R"({"error":"not_found"})");
}

void FakeOrvane::load_scenario(const json& scenario) {
  auto bad = [](const std::string& what) { return std::runtime_error("fake Orvane scenario: " + what); };
  if (!scenario.is_object()) throw bad("not a JSON object");
  if (!scenario.contains("replies")) return;
  if (!scenario["replies"].is_array()) throw bad("\"replies\" is not a list");
  for (const json& item : scenario["replies"]) {
    try {
      FakeResponse reply;
      reply.status = item.value("status", 200);
      const json& body = item.contains("body") ? item["body"] : json("");
      reply.body = body.is_string() ? body.get<std::string>() : quillo_core::util::dump(body);
      for (const auto& [name, value] : item.value("headers", json::object()).items()) {
        reply.headers.emplace_back(name, value.get<std::string>());
      }
      reply.delay = std::chrono::milliseconds(item.value("delay_ms", 0));
      if (item.contains("break_after")) reply.break_after = item["break_after"].get<std::size_t>();
      script(item.at("method").get<std::string>(), item.at("path").get<std::string>(), std::move(reply));
    } catch (const json::exception& e) {
      throw bad(std::string("a reply is malformed (") + e.what() + ")");
    }
  }
}

std::vector<FakeRequest> FakeOrvane::log() const { return server_.requests(); }

std::vector<FakeRequest> FakeOrvane::log(std::string_view path) const {
  std::vector<FakeRequest> out;
  for (FakeRequest& r : server_.requests()) {
    if (target_path(r) == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quillo_test

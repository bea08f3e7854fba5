#include "app/bridge/call.h"

#include <mutex>

#include "core/util/base64.h"

namespace quillo_app {

std::string Reply::envelope() const {
  switch (kind) {
    case Kind::Value:
      return "{\"ok\":true,\"v\":" + json_text + "}";
    case Kind::Binary:
      return "{\"ok\":true,\"b\":\"" + quillo_core::util::base64_encode(bytes.data(), bytes.size()) + "\"}";
    case Kind::Error:
      return "{\"ok\":false,\"e\":" + json_text + "}";
  }
  return "{\"ok\":false,\"e\":\"internal error\"}";
}

struct Responder::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true) && sink) {
      sink(Reply::error_text("Command " + command + " ended without an answer"));
    }
  }
};

Responder::Responder(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

void Responder::operator()(Reply reply) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(reply));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace quillo_app

#include "app/bridge/call.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/base64.h"

namespace quillo_app {

namespace {

// A document's record carries its text twice: `raw`, the whole file, and `body`, the
// same text after the front matter. Where the body is large, the envelope sends it once:
// the body's place holds 0 and "s" names the member, the member it is the tail of, and
// the text that comes before it there, which the page cuts off again. Answers that
// envelope, or nothing when the value is not such a record.
constexpr std::size_t kShareFrom = 64 * 1024;

// True when `text` is whole JSON string content: it does not end inside an escape.
bool whole_escapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size()) return false;
    i += text[i + 1] == 'u' ? 5 : 1;
    if (i >= text.size()) return false;
  }
  return true;
}

std::optional<std::string> shared_text_envelope(const std::string& v) {
  if (v.size() < 2 * kShareFrom || !v.starts_with("{\"id\":\"")) return std::nullopt;
  // The raw text is the last string but the hash, and no string's content holds an
  // unescaped quote, so these are the record's own members.
  constexpr std::string_view kBody = ",\"body\":\"", kRaw = "\",\"raw\":\"", kHash = "\",\"hash\":\"";
  std::size_t hash = v.rfind(kHash);
  if (hash == std::string::npos) return std::nullopt;
  std::size_t raw = v.rfind(kRaw, hash);
  if (raw == std::string::npos) return std::nullopt;
  std::size_t body = v.rfind(kBody, raw);
  if (body == std::string::npos) return std::nullopt;
  std::string_view body_text(v.data() + body + kBody.size(), raw - body - kBody.size());
  std::string_view raw_text(v.data() + raw + kRaw.size(), hash - raw - kRaw.size());
  if (body_text.size() < kShareFrom || !raw_text.ends_with(body_text)) return std::nullopt;
  std::string_view before = raw_text.substr(0, raw_text.size() - body_text.size());
  if (!whole_escapes(before)) return std::nullopt;
  std::string out;
  out.reserve(v.size() - body_text.size() + before.size() + 64);
  out += "{\"ok\":true,\"v\":";
  out.append(v, 0, body + kBody.size() - 1);
  out += '0';
  out.append(v, raw + 1, std::string::npos);
  out += ",\"s\":[\"body\",\"raw\",\"";
  out += before;
  out += "\"]}";
  return out;
}

}  // namespace

std::string Reply::envelope() const {
  if (sealed) return std::exchange(*sealed, std::string());
  switch (kind) {
    case Kind::Value:
      if (auto shared = shared_text_envelope(json_text)) return std::move(*shared);
      return "{\"ok\":true,\"v\":" + json_text + "}";
    case Kind::Binary:
      return "{\"ok\":true,\"b\":\"" + quillo_core::util::base64_encode(bytes.data(), bytes.size()) + "\"}";
    case Kind::Error:
      return "{\"ok\":false,\"e\":" + json_text + "}";
  }
  return "{\"ok\":false,\"e\":\"internal error\"}";
}

void Reply::seal() {
  if (sealed) return;
  sealed = envelope();
  std::string().swap(json_text);
  std::vector<unsigned char>().swap(bytes);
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

#include "app/bridge/call.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/base64.h"

namespace quillo_app {

namespace {

// A long answer need not carry its texts twice, nor back to the page that sent them.
// A document's record carries its text twice: `raw`, the whole file, and `body`, the
// same text after the front matter; where the body is long, the envelope sends it once:
// the body's place holds 0 and "s" names the member, the member it is the tail of, and
// the text that comes before it there, which the page cuts off again. And a long text
// of the answer that is, character for character, a text of the call's own arguments
// (a saved document's `raw`) does not cross back at all: its place holds 0 and "r" pairs
// it with the argument, which the page's bridge still holds.
constexpr std::size_t kShareFrom = 64 * 1024;
constexpr std::size_t kNone = std::string_view::npos;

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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The place just after the string literal that opens at `at`, or kNone.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t from = at + 1; from < text.size();) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (!found) return kNone;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t escapes = 0;
    while (quote - escapes > at + 1 && text[quote - escapes - 1] == '\\') ++escapes;
    if (escapes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
  return kNone;
}

// The place just after the JSON value that starts at `at`, or kNone.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNone;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !is_space(text[at])) ++at;
    return at;
  }
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = string_end(text, at);
      if (at == kNone) return kNone;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return at + 1;
    ++at;
  }
  return kNone;
}

// One member of an object's text: its key and its value as written (literals with
// their quotes).
struct Member {
  std::string_view key;
  std::string_view value;
  bool is_text() const { return value.size() >= 2 && value.front() == '"'; }
  std::string_view content() const { return value.substr(1, value.size() - 2); }
};

// The members of the object written in `text`, or nothing when it is not one.
std::optional<std::vector<Member>> members_of(std::string_view text) {
  std::size_t at = skip_spaces(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  std::vector<Member> out;
  at = skip_spaces(text, at + 1);
  if (at < text.size() && text[at] == '}') return skip_spaces(text, at + 1) == text.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t key_end = string_end(text, at);
    if (key_end == kNone) return std::nullopt;
    Member member{text.substr(at, key_end - at), {}};
    at = skip_spaces(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_spaces(text, at + 1);
    const std::size_t end = value_end(text, at);
    if (end == kNone || end == at) return std::nullopt;
    member.value = text.substr(at, end - at);
    out.push_back(member);
    at = skip_spaces(text, end);
    if (at < text.size() && text[at] == ',') {
      at = skip_spaces(text, at + 1);
      continue;
    }
    if (at < text.size() && text[at] == '}' && skip_spaces(text, at + 1) == text.size()) return out;
    return std::nullopt;
  }
}

// The envelope of a value with its long texts sent once or not at all, or nothing when
// it has none.
std::optional<std::string> compact_envelope(const std::string& v, std::string_view args) {
  if (v.size() < kShareFrom || v.front() != '{') return std::nullopt;
  std::optional<std::vector<Member>> members = members_of(v);
  if (!members) return std::nullopt;
  const Member* body = nullptr;
  const Member* raw = nullptr;
  bool long_text = false;
  for (const Member& m : *members) {
    if (!m.is_text()) continue;
    if (m.key == "\"body\"") body = &m;
    if (m.key == "\"raw\"") raw = &m;
    long_text = long_text || m.content().size() >= kShareFrom;
  }
  if (!long_text) return std::nullopt;

  // The body, sent once with the raw text it is the tail of, after `before`.
  bool share = body && raw && body->content().size() >= kShareFrom && raw->content().ends_with(body->content());
  const std::string_view before =
      share ? raw->content().substr(0, raw->content().size() - body->content().size()) : std::string_view();
  share = share && whole_escapes(before);
  std::vector<std::pair<const Member*, std::string_view>> from_args;
  if (args.size() >= kShareFrom) {
    std::optional<std::vector<Member>> given = members_of(args);
    for (const Member& m : *members) {
      if (!given || !m.is_text() || m.content().size() < kShareFrom || (share && &m == body)) continue;
      for (const Member& a : *given) {
        if (a.value != m.value) continue;
        // The page takes the argument by its name: a name given twice is not referred to.
        const auto named = std::count_if(given->begin(), given->end(), [&](const Member& b) { return b.key == a.key; });
        if (named == 1) from_args.emplace_back(&m, a.key);
        break;
      }
    }
  }
  if (!share && from_args.empty()) return std::nullopt;

  std::string out = "{\"ok\":true,\"v\":";
  std::size_t copied = 0;
  auto leave_out = [&](const Member& m) {
    const auto at = static_cast<std::size_t>(m.value.data() - v.data());
    out.append(v, copied, at - copied);
    out += '0';
    copied = at + m.value.size();
  };
  for (const Member& m : *members) {
    bool referred = false;
    for (const auto& [member, key] : from_args) referred = referred || member == &m;
    if ((share && &m == body) || referred) leave_out(m);
  }
  out.append(v, copied, std::string::npos);
  if (share) {
    out += ",\"s\":[\"body\",\"raw\",\"";
    out += before;
    out += "\"]";
  }
  if (!from_args.empty()) {
    out += ",\"r\":[";
    for (std::size_t i = 0; i < from_args.size(); ++i) {
      if (i) out += ',';
      out += '[';
      out += from_args[i].first->key;
      out += ',';
      out += from_args[i].second;
      out += ']';
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace

std::string Reply::envelope() const { return envelope_for({}); }

std::string Reply::envelope_for(std::string_view args) const {
  if (sealed) return std::exchange(*sealed, std::string());
  switch (kind) {
    case Kind::Value:
      if (auto compact = compact_envelope(json_text, args)) return std::move(*compact);
      return "{\"ok\":true,\"v\":" + json_text + "}";
    case Kind::Binary:
      return "{\"ok\":true,\"b\":\"" + quillo_core::util::base64_encode(bytes.data(), bytes.size()) + "\"}";
    case Kind::Error:
      return "{\"ok\":false,\"e\":" + json_text + "}";
  }
  return "{\"ok\":false,\"e\":\"internal error\"}";
}

void Reply::seal(std::string_view args) {
  if (sealed) return;
  sealed = envelope_for(args);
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

#include "core/verify/verify.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "core/util/http.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace quillo_core::verify {

namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::size_t kPiece = 8;  // the bytes of a key piece and of a text window
constexpr std::size_t kDetailChars = 160;

// One provider's model-list endpoint.
struct Endpoint {
  std::string_view provider;
  std::string_view public_origin;
  std::string_view path;
  std::string_view list_member;
};

constexpr Endpoint kEndpoints[] = {
    {"anthropic", "https://api.anthropic.com", "/v1/models", "data"},
    {"openai", "https://api.openai.com", "/v1/models", "data"},
    {"google", "https://generativelanguage.googleapis.com", "/v1beta/models", "models"},
};

const Endpoint* endpoint_of(std::string_view provider) {
  for (const Endpoint& e : kEndpoints) {
    if (e.provider == provider) return &e;
  }
  return nullptr;
}

std::string no_key_text(std::string_view provider) { return std::string(provider) + " does not take an API key"; }

// The origin a check of `e` goes to, and whether it may be plain HTTP.
std::pair<std::string, bool> origin_of(const Endpoint& e, const std::optional<Origins>& origins) {
  if (!origins) return {std::string(e.public_origin), false};
  if (e.provider == "anthropic") return {origins->anthropic, true};
  if (e.provider == "openai") return {origins->openai, true};
  return {origins->google, true};
}

// The header lines of a check; each holding the key is sent as is.
std::vector<std::string> headers_of(const Endpoint& e, std::string_view key) {
  const std::string k(key);
  if (e.provider == "anthropic") return {"x-api-key: " + k, "anthropic-version: 2023-06-01"};
  if (e.provider == "openai") return {"authorization: Bearer " + k};
  return {"x-goog-api-key: " + k};
}

// libcurl sends header values as given, so a line break in one would start a header
// of the key's making: a C0 control other than tab, or DEL, is refused.
bool header_safe(std::string_view key) {
  return std::none_of(key.begin(), key.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::uint64_t load_piece(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, kPiece);
  return v;
}

// The 8-byte pieces of a key as one open-addressing hash set of 64-bit words: the
// redaction compares every window of a text against it once.
class PieceSet {
 public:
  explicit PieceSet(std::string_view key) {
    const std::size_t pieces = key.size() - kPiece + 1;
    const std::size_t size = std::bit_ceil(pieces * 2);
    shift_ = 64 - std::countr_zero(size);
    slots_.assign(size, 0);
    used_.assign(size, 0);
    for (std::size_t i = 0; i < pieces; ++i) insert(load_piece(key.data() + i));
  }

  bool contains(std::uint64_t piece) const {
    for (std::size_t i = slot_of(piece);; i = (i + 1) & (slots_.size() - 1)) {
      if (!used_[i]) return false;
      if (slots_[i] == piece) return true;
    }
  }

 private:
  std::size_t slot_of(std::uint64_t piece) const {
    // A size of 1 needs no bits (and a shift by 64 would be undefined).
    if (shift_ >= 64) return 0;
    return static_cast<std::size_t>((piece * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void insert(std::uint64_t piece) {
    for (std::size_t i = slot_of(piece);; i = (i + 1) & (slots_.size() - 1)) {
      if (!used_[i]) {
        used_[i] = 1;
        slots_[i] = piece;
        return;
      }
      if (slots_[i] == piece) return;
    }
  }

  int shift_ = 64;
  std::vector<std::uint64_t> slots_;
  std::vector<unsigned char> used_;
};

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string redact_short(std::string_view text, std::string_view key) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, from)) {
    out.append(text.substr(from, at - from)).append(kRedacted);
    from = at + key.size();
  }
  if (from == 0) return std::string(text);
  out.append(text.substr(from));
  return out;
}

std::string redact_pieces(std::string_view text, std::string_view key) {
  if (text.size() < kPiece) return std::string(text);
  const PieceSet pieces(key);
  // Runs of marked bytes, [start, end); a window touching or overlapping the last run
  // grows it.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i + kPiece <= text.size(); ++i) {
    if (!pieces.contains(load_piece(text.data() + i))) continue;
    if (!runs.empty() && i <= runs.back().second) {
      runs.back().second = i + kPiece;
    } else {
      runs.emplace_back(i, i + kPiece);
    }
  }
  if (runs.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // the text before this is written out
  for (std::size_t r = 0; r < runs.size(); ++r) {
    auto [start, end] = runs[r];
    // Whole characters: at most the three continuation bytes a character can have.
    for (int n = 0; n < 3 && start > copied && continuation(text[start]); ++n) --start;
    for (int n = 0; n < 3 && end < text.size() && continuation(text[end]); ++n) ++end;
    // A widened run may reach the next one: they are one run then.
    while (r + 1 < runs.size() && runs[r + 1].first <= end) end = std::max(end, runs[++r].second);
    start = std::max(start, copied);
    out.append(text.substr(copied, start - copied)).append(kRedacted);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

util::ordered_json key_check_json(const KeyCheck& check) {
  util::ordered_json out = util::ordered_json::object();
  switch (check.kind) {
    case KeyCheck::Kind::Connected:
      out["kind"] = "connected";
      out["models"] = check.models;
      break;
    case KeyCheck::Kind::Rejected:
      out["kind"] = "rejected";
      out["detail"] = check.detail;
      break;
    case KeyCheck::Kind::Unreachable:
      out["kind"] = "unreachable";
      out["detail"] = check.detail;
      break;
  }
  return out;
}

KeyCheck verify_api_key(std::string_view provider, std::string_view key, const std::optional<Origins>& origins) {
  const Endpoint* endpoint = endpoint_of(provider);
  if (!endpoint) return KeyCheck::rejected(no_key_text(provider));
  if (!header_safe(key)) return KeyCheck::unreachable(std::string(kKeyNotHeaderValue));

  auto [origin, plain_allowed] = origin_of(*endpoint, origins);
  util::HttpRequest request;
  request.method = "GET";
  request.url = origin + std::string(endpoint->path);
  request.headers = headers_of(*endpoint, key);
  request.time_limit = kCheckTimeLimit;
  request.body_cap = kMaxAnswerBytes;
  request.https_only = !plain_allowed;

  util::HttpResponse answer = util::http_exchange(request);
  if (!answer.responded()) {
    const std::string failure = answer.failure.empty() ? "the request could not be made" : answer.failure;
    return KeyCheck::unreachable(one_line(redact(failure, key)));
  }
  // A body that did not arrive whole as text counts as empty.
  std::string body;
  if (answer.body_state == util::HttpResponse::Body::Whole && util::is_valid_utf8(answer.body)) {
    body = std::move(answer.body);
  }
  return classify(provider, answer.status, scrub(body, key));
}

KeyCheck classify(std::string_view provider, long status, std::string_view body) {
  const Endpoint* endpoint = endpoint_of(provider);
  if (!endpoint) return KeyCheck::rejected(no_key_text(provider));
  if (status == 200) {
    const util::json value = util::json::parse(body, nullptr, false);
    std::uint64_t models = 0;
    if (value.is_object()) {
      auto list = value.find(std::string(endpoint->list_member));
      if (list != value.end() && list->is_array()) models = list->size();
    }
    return KeyCheck::connected(models);
  }
  if (status == 429) return KeyCheck::connected(0);
  if (status >= 400 && status <= 499) return KeyCheck::rejected(detail(status, body));
  return KeyCheck::unreachable(detail(status, body));
}

std::string detail(long status, std::string_view body) {
  std::string text = "HTTP " + std::to_string(status);
  const util::json value = util::json::parse(body, nullptr, false);
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) text += ": " + message->get<std::string>();
    }
  }
  return one_line(text);
}

std::string redact(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  if (key.size() < kPiece) return redact_short(text, key);
  return redact_pieces(text, key);
}

void mask(util::ordered_json& value, std::string_view key) {
  // By hand rather than by recursion: the depth of a value is the sender's choice.
  std::vector<util::ordered_json*> pending{&value};
  while (!pending.empty()) {
    util::ordered_json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      auto& text = v->get_ref<std::string&>();
      text = redact(text, key);
    } else if (v->is_array() || v->is_object()) {
      for (auto& child : *v) pending.push_back(&child);
    }
  }
}

std::string scrub(std::string_view body, std::string_view key) {
  util::ordered_json value;
  try {
    value = util::parse_strict_ordered_json(body);
  } catch (const util::StrictJsonError&) {
    return redact(body, key);
  }
  mask(value, key);
  return util::dump(value);
}

std::string one_line(std::string_view text) {
  std::size_t chars = 0;
  std::size_t cut = 0;  // the byte offset after the first 159 characters
  util::for_each_char(text, [&](char32_t, std::string_view bytes) {
    ++chars;
    if (chars == kDetailChars) cut = static_cast<std::size_t>(bytes.data() - text.data());
  });
  if (chars <= kDetailChars) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace quillo_core::verify

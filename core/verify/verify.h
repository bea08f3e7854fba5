#pragma once
// The check of a provider API key before Quillo stores it: one GET on the provider's
// public model-list endpoint, whose answer decides between connected (with the number
// of models listed), rejected and unreachable.
//
// A key is a secret: it never appears in an outcome's detail. Every detail made from
// a provider's answer or a transport error has the key removed (redact: the whole key,
// and for a key of 8 bytes or more every stretch of at least 8 consecutive bytes of
// it) and is cut to 160 characters (one_line). The module has no state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quillo_core::verify {

// The outcome of a key check.
struct KeyCheck {
  enum class Kind { Connected, Rejected, Unreachable };
  Kind kind = Kind::Unreachable;
  std::uint64_t models = 0;  // Connected: the number of models listed, 0 when none was counted
  std::string detail;        // Rejected, Unreachable: a short text without the key

  static KeyCheck connected(std::uint64_t models) { return {Kind::Connected, models, {}}; }
  static KeyCheck rejected(std::string detail) { return {Kind::Rejected, 0, std::move(detail)}; }
  static KeyCheck unreachable(std::string detail) { return {Kind::Unreachable, 0, std::move(detail)}; }
  bool operator==(const KeyCheck&) const = default;
};

// {"kind":"connected","models":N}, {"kind":"rejected","detail":...} or
// {"kind":"unreachable","detail":...}: `kind` first.
util::ordered_json key_check_json(const KeyCheck& check);

// The whole exchange of one check, from connecting to the end of the body.
inline constexpr std::chrono::milliseconds kCheckTimeLimit{10'000};
// The most of an answer's body that is read; a longer body counts as empty.
inline constexpr std::size_t kMaxAnswerBytes = 1'048'576;
// The detail of a key that cannot be sent as a header value.
inline constexpr std::string_view kKeyNotHeaderValue = "the key is not a valid HTTP header value";

// Where the checks go: each an origin such as "http://127.0.0.1:PORT" (no final "/"),
// reached over plain HTTP too. The program checks at the providers' public origins;
// tests and the automation mode of a test build give the origins of a fake server.
struct Origins {
  std::string anthropic;
  std::string openai;
  std::string google;
};

// Checks `key` against the model list of "anthropic", "openai" or "google" (at
// `origins` when given, else at the provider's public HTTPS origin) with a
// fresh client: TLS verified, redirects not followed, every status an answer. No
// answer (name lookup, connection, TLS, the time limit) is unreachable with the
// client's error text as detail; otherwise classify of the status and the scrubbed
// body (a body over kMaxAnswerBytes, broken off or not UTF-8 counts as empty). Any
// other provider is rejected with "{provider} does not take an API key" and a key
// holding a control character (C0 but tab, or DEL) is unreachable with
// kKeyNotHeaderValue, both without a request. Blocks for up to kCheckTimeLimit; never
// throws for a provider's or the network's doing.
KeyCheck verify_api_key(std::string_view provider, std::string_view key,
                        const std::optional<Origins>& origins = std::nullopt);

// The outcome of a status and an already scrubbed body: 200 connected with the length
// of the array under the list member ("data" for "anthropic" and "openai", "models"
// for "google") of the top-level object, 0 when there is none; 429 connected with 0;
// other 4xx rejected; everything else unreachable; the last two with detail(status,
// body). Another provider is rejected as in verify_api_key.
KeyCheck classify(std::string_view provider, long status, std::string_view body);

// "HTTP {status}: {message}" when the body is JSON with a string at error.message,
// else "HTTP {status}"; through one_line.
std::string detail(long status, std::string_view body);

// `text` without the key, working on bytes. An empty key changes nothing. A key under
// 8 bytes: each whole occurrence, left to right without overlap, becomes "[redacted]".
// A key of 8 bytes or more: every 8-byte window of the text equal to an 8-byte piece
// of the key marks its bytes, and each maximal run of marked bytes, widened to whole
// UTF-8 characters, becomes one "[redacted]".
std::string redact(std::string_view text, std::string_view key);

// Every string in `value`, at any depth, replaced by its redact with the key; member
// names, numbers, booleans and null stay.
void mask(util::ordered_json& value, std::string_view key);

// A JSON body masked and written back compactly; any other text redacted whole (as is
// JSON nested deeper than the strict reader takes, which could not be written back
// safely).
std::string scrub(std::string_view body, std::string_view key);

// The text when it has at most 160 characters (Unicode scalar values), else its first
// 159 followed by "…". Line breaks stay.
std::string one_line(std::string_view text);

}  // namespace quillo_core::verify

#pragma once
// The browser sign-in: an OAuth 2 authorization-code sign-in with PKCE (S256) whose
// browser redirect reaches a listener on the IPv4 loopback address. The client's
// part is in OrvaneClient (connect_requested, login); here are the values of one
// attempt, the callback the listener accepts, and the listener itself.
//
// The callback is one HTTP/1.1 request per connection, read and answered on a
// plain socket so that the bytes of the answers are exactly these (connections
// are read side by side, each given kCallbackRequest for its whole head; see
// kMaxCallbackConnections for how many are kept):
//   "GET /oauth/callback?state=…&code=… HTTP/1.1" — the state must be the
//   attempt's; an `error` key instead means the service refused the sign-in.
// Anything else is answered 400 "Invalid login callback." and the wait goes on.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/fd.h"
#include "core/util/outcome.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kCouldNotStartCallback = "Could not start login callback";
inline constexpr std::string_view kOpenLoginLink = "Open the login link in your browser";
inline constexpr std::string_view kCallbackUnavailable = "Login callback unavailable";
inline constexpr std::string_view kLoginTimedOut = "Orvane login timed out";
inline constexpr std::string_view kLoginDenied = "Orvane login was denied";
inline constexpr std::string_view kArticleWithoutDelivery = "Enable delivery explicitly before granting article access";
inline constexpr std::string_view kScopesMismatch = "Orvane connection scopes do not match the granted token";

// The stages of a sign-in, as the status shows them.
inline constexpr std::string_view kStageBrowser = "browser";
inline constexpr std::string_view kStageTokenExchange = "token_exchange";
inline constexpr std::string_view kStageWorkspace = "workspace";

// The scopes asked for, in order, one space apart.
inline constexpr std::string_view kReadScopes = "website:read brand:read";
inline constexpr std::string_view kDeliveryScopes =
    "website:read brand:read article:read article:draft article:review article:publish";

// The callback path, and the longest code accepted in bytes.
inline constexpr std::string_view kCallbackPath = "/oauth/callback";
inline constexpr std::size_t kMaxCodeBytes = 4096;
// The longest callback request head read, in bytes, and the size of one read.
inline constexpr std::size_t kMaxCallbackHead = 8192;
inline constexpr std::size_t kCallbackReadPiece = 1024;
// How often the listener is polled, and how long a connection may take to send
// its whole request head. Every pending connection is taken at each round (at most
// kCallbackAcceptsPerRound before the next checks) and read at once: a complete
// head is judged there and then. At most kMaxCallbackConnections heads still
// coming in are kept; a newer connection closes the oldest of them.
inline constexpr std::chrono::milliseconds kCallbackPoll{20};
inline constexpr std::chrono::milliseconds kCallbackRequest{2000};
inline constexpr std::size_t kMaxCallbackConnections = 16;
inline constexpr std::size_t kCallbackAcceptsPerRound = 256;

// The two answers to the browser, byte for byte.
inline constexpr std::string_view kCallbackDone = "Return to Quillo. You can close this window.";
inline constexpr std::string_view kCallbackInvalid = "Invalid login callback.";
std::string callback_reply(bool ok);

// 32 random bytes (two fresh version-4 UUIDs) as URL-safe base64 without padding:
// 43 characters. The PKCE verifier and the state are made with it.
std::string random();

// A callback query key or value: "+" is a space, "%" and two hex digits (either
// case) the byte they name, every other byte itself. Nothing when a "%" lacks its
// two digits or the result is not UTF-8.
std::optional<std::string> decode(std::string_view text);

// The PKCE challenge of `verifier`: its SHA-256 as URL-safe base64 without padding.
std::string code_challenge(std::string_view verifier);

// "http://127.0.0.1:{port}/oauth/callback".
std::string redirect_uri(std::uint16_t port);

// The service's sign-in address: the origin's /oauth/authorize with the client id,
// the code response type, the redirect address and scopes percent-encoded, the
// state and the challenge as they are, and the method S256.
std::string authorization_url(std::string_view origin, std::string_view redirect, std::string_view scope,
                              std::string_view state, std::string_view challenge);

// What a callback request head (everything up to and including the blank line)
// amounts to for the attempt that sent `state`.
struct CallbackVerdict {
  enum class Kind { Invalid, Denied, Accepted };
  Kind kind = Kind::Invalid;
  std::string code;  // Accepted: the decoded code
};
CallbackVerdict judge_callback(std::string_view head, std::string_view state);

// A listener on 127.0.0.1 at a free port, non-blocking and closed on exec.
struct LoopbackListener {
  util::UniqueFd fd;
  std::uint16_t port = 0;
};
// Nothing when it cannot be made, bound or its port read.
std::optional<LoopbackListener> bind_loopback();

}  // namespace quillo_core::orvane

#pragma once
// The service's read requests: what a failed one carries beside its text, the
// replies they decode, and the two rules for what goes into a request address.
//
// A read request is one GET of the origin followed by a complete path
// (OrvaneClient::get_raw_bounded), sent with the saved access token through the
// authorized request (OrvaneClient::authorized). Identifiers are checked with
// orvane::id and percent-encoded with orvane::encode before they go into a path; a
// list's cursor is added by orvane::with_cursor.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/orvane/connection.h"
#include "core/util/http.h"
#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kInvalidCursor = "Invalid Orvane cursor";
inline constexpr std::string_view kIdentityChanged = "Orvane connection identity changed";
// The connection: read (GET) by the connection request and the sign-in, revoked
// (DELETE) by a disconnect.
inline constexpr std::string_view kConnectionPath = "/api/quillo/v1/connection";
// The longest list cursor, in bytes.
inline constexpr std::size_t kMaxCursorBytes = 2048;

// What became of a failed read request. It decides what the request leaves in the
// connection status; the text is what the user sees.
enum class RequestKind {
  NotSent,     // nothing was sent, or the answer came after the connection changed: the status is left alone
  Refused,     // 400, 403, 404 or 409: this request was refused, the connection stands
  Expired,     // 401: the service no longer accepts the authorization
  Failed,      // no response, a redirect, another status, a 200 reply oversized, broken or not the record
  Unaccepted,  // the reply arrived (and counts as a success) but the operation's own checks refused it
};

// The error of a read request: the text itself (so it reads, compares and prints as
// the sentence), with its kind beside it.
struct RequestError : std::string {
  RequestKind kind = RequestKind::NotSent;

  RequestError() = default;
  RequestError(RequestKind k, std::string_view text) : std::string(text), kind(k) {}

  const std::string& text() const noexcept { return *this; }
};

template <class T>
using RequestOutcome = util::Outcome<T, RequestError>;

// The kind of a request answered with `status` other than 200 (0: no response).
RequestKind status_kind(long status);

// A reply the service sends: the record it decodes to, its reader, and the cap on
// its body in bytes (a body one byte longer is refused, not truncated).
template <class T, T (*Read)(const util::RecordNode&), std::size_t Cap>
struct ServiceReply {
  using Record = T;
  static constexpr std::size_t cap = Cap;
  static T read(const util::RecordNode& node) { return Read(node); }
};

inline constexpr std::size_t kConnectionReplyCap = 12 * 1024 * 1024;
using ConnectionReply = ServiceReply<QuilloConnection, read_connection, kConnectionReplyCap>;

// The answer of an authorized request: the decoded reply, and the saved connection
// whose token fetched it (the operation checks the reply against it).
template <class T>
struct Authorized {
  T reply;
  QuilloConnection connection;
};

// The body of an answer that arrived whole and is UTF-8 text, else nothing.
const std::string* whole_utf8_body(const util::HttpResponse& response);

// The percent-encoding of every identifier, cursor and query value put into a
// request address: ASCII letters, digits, "-", ".", "_" and "~" stay, every other
// byte becomes "%" and two upper-case hex digits (a space is "%20", never "+").
std::string encode(std::string_view bytes);

// `path` with the list cursor added: no cursor leaves it alone; a cursor of 1 to
// 2,048 bytes without a control character is added as "?cursor=" and its encoding;
// anything else fails with "Invalid Orvane cursor".
util::Outcome<std::string> with_cursor(std::string_view path, const std::optional<std::string>& cursor);

}  // namespace quillo_core::orvane

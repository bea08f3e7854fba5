// The client's read requests: the bounded GET, the authorized request around it,
// the connection request and the status refresh built on it.
#include <utility>

#include "core/orvane/client.h"
#include "core/orvane/service_texts.h"
#include "core/orvane/text_rules.h"
#include "core/util/utf8.h"

namespace quillo_core::orvane {

namespace {

template <class T>
RequestOutcome<T> failure(RequestKind kind, std::string_view text) {
  return RequestOutcome<T>::fail(RequestError(kind, text));
}

bool same_identity(const QuilloConnection& a, const QuilloConnection& b) {
  return a.connection_id == b.connection_id && a.user.id == b.user.id && a.organization.id == b.organization.id;
}

}  // namespace

RequestKind status_kind(long status) {
  switch (status) {
    case 400:
    case 403:
    case 404:
    case 409: return RequestKind::Refused;
    case 401: return RequestKind::Expired;
    // This also takes status 0 and successes other than 200: a 204 counts as Failed.
    default: return RequestKind::Failed;
  }
}

const std::string* whole_utf8_body(const util::HttpResponse& response) {
  // The returned pointer refers into `response` and is good only while that object lives and its
  // body is not moved away.
  if (response.body_state != util::HttpResponse::Body::Whole || !util::is_valid_utf8(response.body)) return nullptr;
  return &response.body;
}

std::string encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // A plain char may be negative from 0x80 up, which would spoil the range tests and the index
    // into kHex. As an unsigned byte, 0xC3 splits into 12 and 3 and gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

util::Outcome<std::string> with_cursor(std::string_view path, const std::optional<std::string>& cursor) {
  if (!cursor) return util::Outcome<std::string>::ok(std::string(path));
  if (!bounded(*cursor, kMaxCursorBytes)) return util::Outcome<std::string>::fail(std::string(kInvalidCursor));
  // The cursor is added with "?", so `path` must not already have a query.
  return util::Outcome<std::string>::ok(std::string(path) + "?cursor=" + encode(*cursor));
}

RequestOutcome<std::string> OrvaneClient::get_text(std::string_view path, std::string_view token,
                                                   std::size_t cap) const {
  util::HttpRequest request;
  request.headers = {"Authorization: Bearer " + std::string(token)};
  request.body_cap = cap;
  // Only a 200 body is read; for other answers the error text comes from the status alone.
  request.reads_body = [](long status) { return status == 200; };
  util::HttpResponse response = send(path, std::move(request));
  if (response.status != 200) return failure<std::string>(status_kind(response.status), status_text(response.status));
  if (!whole_utf8_body(response)) return failure<std::string>(RequestKind::Failed, kInvalidOrOversizedResponse);
  return RequestOutcome<std::string>::ok(std::move(response.body));
}

// Sends at most twice: once with the saved token and, only if that answer is Expired, once more
// with renewed credentials. The attempt number obtained with the credentials is kept until the
// end, to tell whether the connection changed meanwhile.
RequestOutcome<QuilloConnection> OrvaneClient::authorize(const Send& send) {
  auto granted = credentials();
  if (!granted) return failure<QuilloConnection>(RequestKind::NotSent, granted.error);
  std::uint64_t attempt = granted->attempt;
  Credentials used = std::move(granted->credentials);

  auto outcome = send(used.access);
  if (!outcome && outcome.error.kind == RequestKind::Expired) {
    auto renewed = credentials(used.access, attempt);
    // Returning here skips record, so the first answer's expiry is not written to the status by
    // this function.
    if (!renewed) return failure<QuilloConnection>(RequestKind::NotSent, renewed.error);
    // The attempt and the credentials must be replaced together, because the check below has to
    // judge the token that was really used last.
    attempt = renewed->attempt;
    used = std::move(renewed->credentials);
    outcome = send(used.access);  // final, whatever it answers
  }

  {
    // The lock is not held while sending, so the connection may have changed by now. Comparing and
    // recording under one lock leaves no gap for another change, and a late answer is dropped even
    // if it succeeded.
    auto state = state_.lock();
    if (state->attempt != attempt) return failure<QuilloConnection>(RequestKind::NotSent, kConnectionChanged);
    record(*state, outcome, used.connection);
  }
  // Failures leave only after record has seen them, since they too change the status.
  QUILLO_TRY(outcome);
  return RequestOutcome<QuilloConnection>::ok(std::move(used.connection));
}

// The caller holds the state lock, and `used` is the connection whose token got the answer.
void OrvaneClient::record(State& state, const RequestOutcome<void>& outcome, const QuilloConnection& used) {
  OrvaneConnectionStatus& status = state.status;
  if (outcome) {
    if (status.kind == kAuthorizing) return;  // the pending sign-in keeps its status
    status.kind = kConnected;
    status.connection = used;
    status.error.reset();
    return;
  }
  switch (outcome.error.kind) {
    case RequestKind::Refused:
      status.kind = kConnected;
      // The connection stays, and the refusal's text is set beside it below: after a 404 the
      // status is connected and has an error.
      status.connection = used;
      break;
    case RequestKind::Expired:
      (void)clear(state);  // the expiry is what the user needs to see
      status.kind = kExpired;
      status.connection.reset();
      break;
    // Unlike an expiry, this does not clear the saved credentials, so a later successful request
    // can set the status back to connected.
    default:
      status.kind = kFailed;
      status.connection.reset();
      break;
  }
  status.error = outcome.error.text();
}

RequestOutcome<QuilloConnection> OrvaneClient::connection() {
  auto answered = authorized<ConnectionReply>(kConnectionPath);
  QUILLO_TRY(answered);
  QuilloConnection& live = answered->reply;
  // By now the request is recorded as a success, so a refusal from here on does not change the
  // status by itself; status() does that.
  if (auto valid = validate_connection(live); !valid) {
    return failure<QuilloConnection>(RequestKind::Unaccepted, valid.error);
  }
  if (!same_identity(live, answered->connection)) {
    return failure<QuilloConnection>(RequestKind::Unaccepted, kIdentityChanged);
  }
  return RequestOutcome<QuilloConnection>::ok(std::move(live));
}

OrvaneConnectionStatus OrvaneClient::status() {
  // The attempt is noted and the lock released before connection(), which needs the same lock to
  // record its answer.
  std::uint64_t attempt = 0;
  {
    auto state = state_.lock();
    if (state->status.kind == kAuthorizing) return state->status;
    attempt = state->attempt;
  }
  auto live = connection();
  auto state = state_.lock();
  // On success the status has already been recorded. The test for kConnectionChanged goes by text
  // because its kind, NotSent, covers other failures too.
  if (!live) {
    // A refusal of this request alone was recorded beside the connection, which
    // stays usable; everything else the request did not record is a failure.
    const bool kept = state->attempt != attempt || state->status.kind == kAuthorizing ||
                      live.error == kConnectionChanged || state->status.kind == kExpired ||
                      (!state->credentials && state->loaded) || live.error.kind == RequestKind::Refused;
    // For example, a reply with another identity was recorded as connected and then refused as
    // Unaccepted. If the attempt is unchanged, no exception above applies and the status becomes
    // failed here.
    if (!kept) {
      state->status.kind = kFailed;
      state->status.error = live.error.text();
    }
  }
  return state->status;
}

}  // namespace quillo_core::orvane

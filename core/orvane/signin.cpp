// The browser sign-in: the values of one attempt, the loopback listener and the
// callback it accepts, and the client's side (starting an attempt, the thread that
// waits for the callback, the code exchange, the workspace check and the save).
#include "core/orvane/signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/orvane/client.h"
#include "core/orvane/text_rules.h"
#include "core/util/base64.h"
#include "core/util/platform_words.h"
#include "core/util/sha256.h"
#include "core/util/utf8.h"
#include "core/util/uuid.h"

namespace quillo_core::orvane {

namespace {

using util::Outcome;
using util::UniqueFd;

constexpr std::string_view kTokenFailed = "Could not complete Orvane sign-in: {E}. Reconnect in Quillo to try again.";
constexpr std::string_view kWorkspaceFailed =
    "Could not load your Orvane workspace after sign-in: {E}. Reconnect in Quillo to try again.";
// Its fixed words are the desktop's (platform_words); the inserted error is not.
constexpr std::string_view kSaveFailed =
    "Could not save your Orvane connection on this Mac: {E}. Reconnect in Quillo to try again.";

// `text` with "{E}" replaced by `error`.
std::string fill(std::string_view text, std::string_view error) {
  // Only the first "{E}" is replaced and the search is not repeated, so an error that itself
  // contains "{E}" is inserted unchanged.
  std::string out(text);
  if (auto at = out.find("{E}"); at != std::string::npos) out.replace(at, 3, error);
  return out;
}

Outcome<void> failure(std::string text) { return Outcome<void>::fail(std::move(text)); }

// 0 to 15 for a hex digit in either case, -1 for any other character; decode relies on the
// negative value to refuse a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The views returned point into `line`, so its buffer must outlive them. Runs of spaces count as
// one gap, and an empty line gives no words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// accept(2)'s errors that only concern the one connection (or say to retry): the
// wait goes on as if none were waiting.
bool passing_accept_error(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, because equal values would be duplicate case
    // labels.
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
  }
}

// A callback connection whose request head is being read.
struct CallbackConnection {
  UniqueFd fd;
  std::string head;
  std::chrono::steady_clock::time_point deadline;  // for the whole head
};

enum class HeadRead { Partial, Complete, Closed };

// Reads what has arrived on the non-blocking `c`. Complete once the blank line
// ending the head is in; Closed when the peer closed or failed, or the head grew
// past kMaxCallbackHead without its blank line.
HeadRead read_head(CallbackConnection& c) {
  // Both conditions are tested before each read, so a head completed earlier is never followed by
  // another recv. `head` keeps its bytes between calls, and searching the whole of it finds a
  // blank line that was split over two pieces.
  while (c.head.size() < kMaxCallbackHead && c.head.find("\r\n\r\n") == std::string::npos) {
    char piece[kCallbackReadPiece];
    const ssize_t got = ::recv(c.fd.get(), piece, sizeof piece, 0);
    if (got < 0 && errno == EINTR) continue;
    // Nothing more has arrived yet. The caller keeps the connection and calls again in a later
    // round, until its deadline.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HeadRead::Partial;
    if (got <= 0) return HeadRead::Closed;
    c.head.append(piece, static_cast<std::size_t>(got));
  }
  // The last piece can carry the head past the limit: 8191 bytes plus a piece of 1024 make 9215.
  // Such a head is refused even if its blank line is in, while one of exactly 8192 bytes with the
  // blank line passes.
  if (c.head.size() > kMaxCallbackHead || c.head.size() < 4 || c.head.find("\r\n\r\n") == std::string::npos) {
    return HeadRead::Closed;
  }
  return HeadRead::Complete;
}

// Writes the reply; a browser that went away is no concern of the sign-in. The
// socket does not block: the short reply fits in its empty send buffer.
void send_reply(int fd, bool ok) {
  const std::string reply = callback_reply(ok);
  std::string_view rest = reply;
  while (!rest.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the browser has closed would raise SIGPIPE,
    // which by default ends the process.
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    // send may take only part of the reply, so the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

// Content-Length is computed from the chosen body, so changing either text needs no other edit
// here.
std::string callback_reply(bool ok) {
  const std::string_view body = ok ? kCallbackDone : kCallbackInvalid;
  std::string reply = ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  reply += "Content-Type: text/plain\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
  reply += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply += body;
  return reply;
}

std::string random() {
  const auto first = util::random_uuid_bytes();
  const auto second = util::random_uuid_bytes();
  unsigned char bytes[32];
  std::copy(first.begin(), first.end(), bytes);
  std::copy(second.begin(), second.end(), bytes + 16);
  return util::base64url_encode(bytes, sizeof bytes);
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2 and 0 + 2 >= 2 refuses it, while
      // "%41" has size 3 and becomes 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the decoded bytes, since one character may be spread over several escapes: "%C3%A9"
  // is valid only as a pair.
  if (!util::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string code_challenge(std::string_view verifier) {
  // The raw 32 digest bytes are encoded, not their hex form, as the S256 method requires.
  const auto digest = util::sha256_digest(verifier);
  return util::base64url_encode(digest.data(), digest.size());
}

std::string redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath);
}

std::string authorization_url(std::string_view origin, std::string_view redirect, std::string_view scope,
                              std::string_view state, std::string_view challenge) {
  std::string url(origin);
  url += "/oauth/authorize?client_id=";
  url += kClientId;
  // The redirect address and the scopes contain characters such as ":", "/" and spaces, so they
  // are encoded. The state and challenge are already URL-safe base64 and go in as they are.
  url += "&response_type=code&redirect_uri=" + encode(redirect);
  url += "&scope=" + encode(scope);
  url += "&state=" + std::string(state);
  url += "&code_challenge=" + std::string(challenge);
  url += "&code_challenge_method=S256";
  return url;
}

CallbackVerdict judge_callback(std::string_view head, std::string_view state) {
  const CallbackVerdict invalid;
  if (!util::is_valid_utf8(head)) return invalid;
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::vector<std::string_view> parts = words(line);
  if (parts.size() < 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1") return invalid;

  // With the "?" in the prefix, a bare callback path and a longer path that merely begins the same
  // way are both refused.
  const std::string prefix = std::string(kCallbackPath) + "?";
  if (!parts[1].starts_with(prefix)) return invalid;
  std::string_view query = parts[1].substr(prefix.size());

  // Keys are stored decoded, so "state" and "st%61te" count as the same key, and a second
  // occurrence makes emplace fail and the callback invalid.
  std::map<std::string, std::string> keys;
  // Takes one piece per turn: in "state=s&code=c" the "&" is at 7, so 8 characters are dropped and
  // "code=c" remains. An empty query or a trailing "&" leaves an empty piece without "=", which is
  // invalid.
  for (;;) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return invalid;
    auto key = decode(piece.substr(0, equals));
    // Only the first "=" separates key from value, so the value may contain more of them.
    auto value = decode(piece.substr(equals + 1));
    if (!key || !value) return invalid;
    if (!keys.emplace(std::move(*key), std::move(*value)).second) return invalid;
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }

  // The state is compared before `error` is looked at, so a refusal without this attempt's state
  // cannot end the wait.
  const auto sent_state = keys.find("state");
  if (sent_state == keys.end() || sent_state->second != state) return invalid;
  if (keys.contains("error")) return {CallbackVerdict::Kind::Denied, {}};
  const auto code = keys.find("code");
  if (code == keys.end() || !bounded(code->second, kMaxCodeBytes)) return invalid;
  return {CallbackVerdict::Kind::Accepted, code->second};
}

std::optional<LoopbackListener> bind_loopback() {
  // The listener must not block, because login accepts in a loop until the queue reports that it
  // is empty.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free port; getsockname below reads back which one, and the
  // redirect address is built from it.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::nullopt;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0 || bound.sin_family != AF_INET) {
    return std::nullopt;
  }
  const std::uint16_t port = ntohs(bound.sin_port);
  if (port == 0) return std::nullopt;
  return LoopbackListener{std::move(fd), port};
}

// ---- The client's side ---------------------------------------------------------------

OrvaneConnectionStatus OrvaneClient::connect() { return connect_requested(false); }

OrvaneConnectionStatus OrvaneClient::enable_delivery() { return connect_requested(true); }

// Prepares an attempt under the lock, then hands the listener and the attempt's values to a
// detached thread and returns the authorizing status at once. The outcome of the sign-in is
// written to the shared status later, by that thread.
OrvaneConnectionStatus OrvaneClient::connect_requested(bool delivery) {
  std::optional<LoopbackListener> listener;
  std::string url, state_text, verifier, redirect;
  std::uint64_t attempt = 0;
  OrvaneConnectionStatus reply;
  {
    auto state = state_.lock();
    OrvaneConnectionStatus& status = state->status;
    if (status.kind == kAuthorizing) return status;  // joins the pending sign-in
    // The attempt number is how older work learns that it is stale: the sign-in steps compare
    // their own number with this one under the lock and give up when they differ.
    ++state->attempt;
    auto ready = delivery ? load(*state) : clear(*state);
    if (!ready) {
      status.kind = kFailed;
      status.connection.reset();
      status.error = ready.error;
      return status;
    }
    listener = bind_loopback();
    if (!listener) {
      status.kind = kFailed;
      status.error = std::string(kCouldNotStartCallback);
      return status;
    }
    verifier = random();
    state_text = random();
    redirect = redirect_uri(listener->port);
    url = authorization_url(origin_, redirect, delivery ? kDeliveryScopes : kReadScopes, state_text,
                            code_challenge(verifier));
    // Only the shown status starts afresh. `credentials` is not touched here, and end_sign_in uses
    // it to show the earlier connection again if the sign-in fails.
    status = OrvaneConnectionStatus{};
    status.kind = kAuthorizing;
    status.origin = origin_;
    status.stage = std::string(kStageBrowser);
    status.authorization_url = url;
    attempt = state->attempt;
    // Copied while the lock is held, since the thread may already have changed the status by the
    // time this method returns.
    reply = status;
  }

  try {
    // The captured shared_from_this() keeps the client alive while the detached thread runs, so
    // the client must be owned by a shared_ptr. The lambda is mutable because its captures are
    // moved on into sign_in.
    std::thread([self = shared_from_this(), fd = std::move(listener->fd), url = std::move(url),
                 state_text = std::move(state_text), verifier = std::move(verifier),
                 redirect = std::move(redirect), attempt, delivery]() mutable {
      self->sign_in(std::move(fd), std::move(url), std::move(state_text), std::move(verifier), std::move(redirect),
                    attempt, delivery);
    }).detach();
  } catch (const std::system_error&) {
    // The listener went with the thread's arguments.
    auto state = state_.lock();
    // Does nothing if another attempt has begun meanwhile; the status returned is the current one
    // in either case.
    end_sign_in(*state, attempt, std::string(kCouldNotStartCallback));
    return state->status;
  }
  return reply;
}

// The caller must hold the lock on `state`. With credentials still present the status goes back to
// connected, yet carries the error, so a failed attempt to enable delivery does not hide the
// working connection.
void OrvaneClient::end_sign_in(State& state, std::uint64_t attempt, const std::string& error) {
  if (state.attempt != attempt) return;  // a newer state stands
  OrvaneConnectionStatus& status = state.status;
  status.kind = state.credentials ? kConnected : kFailed;
  status.connection.reset();
  if (state.credentials) status.connection = state.credentials->connection;
  status.stage.reset();
  status.authorization_url.reset();
  status.error = error;
}

void OrvaneClient::sign_in(UniqueFd listener, std::string url, std::string state_text, std::string verifier,
                           std::string redirect, std::uint64_t attempt, bool delivery) {
  try {
    // The lock lasts only for this comparison, so the browser is opened without holding it.
    if (state_.lock()->attempt != attempt) return;  // cancelled or replaced before it began
    // A browser that does not open is not the end: the status still carries the address for the
    // user to open by hand, and the wait below goes on.
    if (!browser_->open(url)) {
      auto state = state_.lock();
      if (state->attempt == attempt) state->status.error = std::string(kOpenLoginLink);
    }
    auto done = login(std::move(listener), state_text, verifier, redirect, attempt, options_.sign_in_limit, delivery);
    if (!done) {
      auto state = state_.lock();
      end_sign_in(*state, attempt, done.error);
    }
  } catch (...) {
    // An exception leaving a thread's function would end the process, so it becomes a failed
    // sign-in here. Locks taken inside the try block have been released by unwinding before this
    // one is taken.
    auto state = state_.lock();
    end_sign_in(*state, attempt, std::string(kCallbackUnavailable));
  }
}

// Moves the shown stage on, provided the attempt is still current. The address has served its
// purpose once the callback is in, and an earlier hint to open it by hand goes with it.
Outcome<void> OrvaneClient::login_stage(std::uint64_t attempt, std::string_view stage) {
  auto state = state_.lock();
  if (state->attempt != attempt) return failure(std::string(kConnectionChanged));
  state->status.stage = std::string(stage);
  state->status.authorization_url.reset();
  state->status.error.reset();
  return Outcome<void>::ok();
}

// Runs on the sign-in thread: waits for the callback, exchanges the code for tokens, checks the
// workspace with the new token, and saves. Nothing is stored before the last step, so a failure on
// the way leaves the earlier credentials alone; the caller reports the returned error through
// end_sign_in.
Outcome<void> OrvaneClient::login(UniqueFd listener, const std::string& state_text, const std::string& verifier,
                                  const std::string& redirect, std::uint64_t attempt, std::chrono::milliseconds limit,
                                  bool delivery) {
  // The steady clock is not moved by changes to the system time. `limit` bounds only the wait for
  // the callback; the requests after it are not measured against it.
  const auto started = std::chrono::steady_clock::now();
  auto changed = [&] { return state_.lock()->attempt != attempt; };
  auto late = [&] { return std::chrono::steady_clock::now() - started >= limit; };

  // Every pending connection is taken at each round and read at once, so a head
  // that has already arrived is judged before anything else can crowd it out. The
  // rest are read side by side, each within its own deadline for the whole head,
  // and past the cap the oldest of them makes room: however many other programs
  // connect, idle or trickle, the browser's callback is answered as it arrives.
  std::deque<CallbackConnection> connections;  // oldest first, heads not complete
  // Set by settle at the first accepted or denied verdict, which stops both the reading and the
  // accepting.
  std::optional<CallbackVerdict> callback;
  // Reads what `c` has sent; true when it is done with (judged, closed or late).
  auto settle = [&](CallbackConnection& c, std::chrono::steady_clock::time_point now) {
    const HeadRead read = read_head(c);
    if (read == HeadRead::Complete) {
      const CallbackVerdict verdict = judge_callback(c.head, state_text);
      // Answered before the code is exchanged, so the browser's page says nothing about whether
      // the later steps succeed. A denial also gets the 200 reply, as it is a valid callback.
      send_reply(c.fd.get(), verdict.kind != CallbackVerdict::Kind::Invalid);
      if (verdict.kind != CallbackVerdict::Kind::Invalid) callback = verdict;
      return true;
    }
    // The deadline counts only after the read, so a head that is complete by then is still judged.
    return read == HeadRead::Closed || now >= c.deadline;
  };
  while (!callback) {
    if (changed()) return failure(std::string(kConnectionChanged));
    if (late()) return failure(std::string(kLoginTimedOut));

    std::vector<pollfd> watched;
    // Rebuilt at each round because connections come and go. The returned events are not
    // consulted: poll only sleeps until something arrives or the interval passes, and the
    // non-blocking reads find out the rest.
    for (const CallbackConnection& c : connections) watched.push_back({c.fd.get(), POLLIN, 0});
    watched.push_back({listener.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), static_cast<int>(kCallbackPoll.count())) < 0 && errno != EINTR) {
      return failure(std::string(kCallbackUnavailable));
    }

    const auto now = std::chrono::steady_clock::now();
    // Once a verdict is in, the remaining connections are left unread; they are closed together
    // after the loop.
    std::erase_if(connections, [&](CallbackConnection& c) { return !callback && settle(c, now); });
    // The bound brings the cancellation and time checks round again even if connections keep
    // coming without a pause.
    for (std::size_t taken = 0; !callback && taken < kCallbackAcceptsPerRound; ++taken) {
      UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (accepted.get() < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (passing_accept_error(errno)) continue;
        return failure(std::string(kCallbackUnavailable));
      }
      CallbackConnection c{std::move(accepted), {}, now + kCallbackRequest};
      if (settle(c, now)) continue;
      // With 16 kept, a seventeenth unfinished connection drops the front one, the oldest; its
      // descriptor closes with it.
      if (connections.size() == kMaxCallbackConnections) connections.pop_front();
      connections.push_back(std::move(c));
    }
  }
  // The port and any leftover connections are closed before the network requests, which do not
  // need them.
  connections.clear();
  listener.reset();
  if (callback->kind == CallbackVerdict::Kind::Denied) return failure(std::string(kLoginDenied));
  const std::string code = callback->code;

  if (auto staged = login_stage(attempt, kStageTokenExchange); !staged) return staged;
  // The verifier must be the one whose challenge was sent, and the redirect address the same
  // string as in the authorization address, or the service refuses the exchange.
  auto tokens = token({{"client_id", std::string(kClientId)},
                       {"code", code},
                       {"code_verifier", verifier},
                       {"grant_type", "authorization_code"},
                       {"redirect_uri", redirect}});
  if (!tokens) return failure(fill(kTokenFailed, tokens.error));
  const std::vector<std::string> granted = split_scopes(tokens->scope);
  // A plain sign-in accepts no more than the two read scopes, even if the service grants others.
  if (!delivery) {
    for (const std::string& scope : granted) {
      if (scope != "website:read" && scope != "brand:read") return failure(std::string(kArticleWithoutDelivery));
    }
  }

  if (auto staged = login_stage(attempt, kStageWorkspace); !staged) return staged;
  // The fresh token is passed directly, since it is not yet part of the shared credentials.
  auto live = get_raw_bounded<ConnectionReply>(kConnectionPath, tokens->access_token);
  if (!live) return failure(fill(kWorkspaceFailed, live.error.text()));
  if (auto valid = validate_connection(*live); !valid) return failure(fill(kWorkspaceFailed, valid.error));
  // Compared as sets, so order does not matter, but a scope found on only one side fails the
  // sign-in.
  const std::set<std::string> granted_set(granted.begin(), granted.end());
  const std::set<std::string> connection_set(live->scopes.begin(), live->scopes.end());
  if (granted_set != connection_set) return failure(std::string(kScopesMismatch));

  // The lifetime becomes a point in time: at second 1000, a token lasting 3600 expires at 4600.
  Credentials fresh{origin_, *live, tokens->access_token, tokens->refresh_token, now_seconds() + tokens->expires_in};
  // The lock is held from the last attempt check to the end, so a cancellation cannot slip in
  // between the check and the save. Saving comes first: if it fails, the credentials in memory are
  // still the earlier ones.
  auto state = state_.lock();
  if (state->attempt != attempt) return failure(std::string(kConnectionChanged));
  if (auto saved = persist(fresh); !saved) return failure(fill(util::platform_words(kSaveFailed), saved.error));
  state->credentials = std::move(fresh);
  OrvaneConnectionStatus& status = state->status;
  status.kind = kConnected;
  status.connection = *live;
  status.stage.reset();
  status.authorization_url.reset();
  status.error.reset();
  return Outcome<void>::ok();
}

}  // namespace quillo_core::orvane

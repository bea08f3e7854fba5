/*
 * Carries out a fetch as a chain of single libcurl requests, each tied to addresses checked
 * beforehand. `Agent::send` sets one deadline and calls `HopRunner::run` for each hop; `run`
 * validates the URI, gathers the allowed addresses, hands them to libcurl and sorts the outcome
 * into an answer, a next hop or a failure. During the transfer libcurl calls back through
 * `open_socket` into `PublicConnector`, which compares the address about to be dialled with the
 * same list. Its `refused` flag then tells `run` why no answer came. Redirects are followed in
 * `send`, not by libcurl, so each hop passes all the checks again.
 */
#include "core/website_fetch/agent.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/util/ascii.h"
#include "core/util/curl_kit.h"

namespace quillo_core::website_fetch {

namespace {

constexpr int kMaxRedirects = 5;

FetchFailure timeout(std::string_view phase) {
  return {FetchFailure::Kind::Timeout, "timeout: " + std::string(phase), 0};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_status_failure(long status) { return status >= 400 && status <= 599; }

// The port of an IPv4 or IPv6 socket address, in host order; 0 for anything else.
std::uint16_t port_of(const sockaddr_storage& address, socklen_t length) {
  if (address.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    return ntohs(v4.sin_port);
  }
  if (address.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    return ntohs(v6.sin6_port);
  }
  return 0;
}

// Bridges libcurl's C callback to `PublicConnector::open`. An exception must not unwind through
// libcurl's C frames, so whatever is thrown becomes CURL_SOCKET_BAD.
extern "C" curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* connector = static_cast<PublicConnector*>(user);
  try {
    // The length bound keeps the copy into `request.address` below within its storage.
    if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr || address->addrlen > sizeof(sockaddr_storage)) {
      return CURL_SOCKET_BAD;
    }
    SocketRequest request;
    request.family = address->family;
    request.socktype = address->socktype;
    request.protocol = address->protocol;
    request.length = static_cast<socklen_t>(address->addrlen);
    std::memcpy(&request.address, &address->addr, address->addrlen);
    const int fd = connector->open(request);
    if (fd < 0) return CURL_SOCKET_BAD;
    // A connector may send libcurl elsewhere, within the same length.
    if (request.length <= static_cast<socklen_t>(address->addrlen)) {
      // `addrlen` stays as it was, so the old bytes are cleared first; a shorter replacement is
      // then followed by zeros and not by remains of the old address.
      std::memset(&address->addr, 0, address->addrlen);
      std::memcpy(&address->addr, &request.address, request.length);
    }
    return fd;
  } catch (...) {
    return CURL_SOCKET_BAD;
  }
}

// What one request of a call gave.
struct Hop {
  AgentAnswer answer;
  std::optional<util::Uri> redirect;  // the next hop, when the answer is a usable redirect
};

// Holds what the hops of one call share. It keeps references to the environment and the request,
// so it must not outlive the `send` call that creates it. The deadline is a point in time, so each
// hop gets only what earlier hops left over.
class HopRunner {
 public:
  HopRunner(Agent::Kind kind, const NetEnv& env, const AgentRequest& request, Clock::time_point deadline)
      : kind_(kind), env_(env), request_(request), deadline_(deadline) {}

  util::Outcome<Hop, FetchFailure> run(const util::Uri& uri) const;

 private:
  // Whether the body of an answer is read, by the agent's rules and then the caller's.
  bool reads(long status, std::string_view content_type) const {
    // `run` asks this twice, through the sink during the transfer and again when it sorts the
    // result, so both must get the same verdict for the same status and type. The agent's own rule
    // comes first: the caller's function is not asked about a redirect or status failure of the
    // public agent.
    if (kind_ == Agent::Kind::Public && (is_redirect(status) || is_status_failure(status))) return false;
    return !request_.reads_body || request_.reads_body(status, content_type);
  }

  Agent::Kind kind_;
  const NetEnv& env_;
  const AgentRequest& request_;
  Clock::time_point deadline_;
};

// Builds one CURLOPT_RESOLVE entry. Host "example.com", port 443, an IPv4 address A and an IPv6
// address B give "example.com:443:A,[B]"; the brackets keep the colons of B apart from the
// separators.
std::string pin_entry(std::string_view host, std::uint16_t port, const std::vector<IpAddress>& addresses) {
  std::string entry = std::string(host) + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ",";
    entry += addresses[i].is_v6() ? "[" + addresses[i].text() + "]" : addresses[i].text();
  }
  return entry;
}

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

util::Outcome<Hop, FetchFailure> HopRunner::run(const util::Uri& uri) const {
  using Result = util::Outcome<Hop, FetchFailure>;
  // Checked here and not once in `send`, because a redirect target comes from the remote server.
  if (auto allowed = validate_uri(uri); !allowed) return Result::fail(FetchFailure::io(allowed.error.message));
  const std::uint16_t port = website_fetch::port_of(uri);

  // The addresses this request may reach, and how libcurl learns them.
  std::vector<IpAddress> pinned;
  std::vector<std::string> entries;
  bool catch_all = true;
  if (std::optional<IpAddress> literal = IpAddress::parse(without_brackets(uri.host))) {
    pinned.push_back(*literal);
    if (literal->is_v6()) {
      // libcurl cannot be handed an IPv6 literal as a host to pin, and would send it
      // to the catch-all; it dials such a literal itself, without a lookup.
      catch_all = false;
    } else {
      entries.push_back(pin_entry(uri.host, port, pinned));
    }
  } else {
    // The lookup has its own allowance but cannot outlast the call: with 5 s allowed and 2 s left,
    // it gets 2 s.
    const Clock::time_point lookup_deadline = std::min(Clock::now() + env_.settings.resolve, deadline_);
    auto resolved = PublicResolver(*env_.resolver).resolve(uri, port, lookup_deadline);
    QUILLO_TRY(resolved);
    pinned = std::move(*resolved);
    std::string_view name = uri.host;
    if (name.ends_with('.')) name.remove_suffix(1);
    entries.push_back(pin_entry(name, port, pinned));
    // The URL sent to libcurl keeps the host as written, perhaps with a final dot, so both
    // spellings are pinned to the same addresses.
    entries.push_back(pin_entry(std::string(name) + ".", port, pinned));
  }
  if (catch_all) {
    entries.push_back("*:" + std::to_string(port) + ":0.0.0.0");  // libcurl never looks a name up itself
  }

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  // The cast truncates, so less than one millisecond counts as none. Stopping here also matters
  // because libcurl takes a timeout of 0 to mean no limit.
  if (left.count() <= 0) return Result::fail(timeout("global"));

  util::curl::Easy easy = util::curl::new_easy();
  if (!easy) return Result::fail(FetchFailure::io("could not start a request"));
  CURL* c = easy.get();

  std::vector<std::string> lines = request_.headers;
  // A User-Agent line given by the caller takes precedence over the default one.
  if (kind_ == Agent::Kind::Public && !util::curl::names_header(lines, "user-agent")) {
    lines.push_back(user_agent_line());
  }
  // libcurl keeps pointers to these lists and does not copy them, so they must live until the
  // transfer is over, as must the connector and the sink below.
  util::curl::List headers;
  util::curl::List resolve;
  bool ok = util::curl::header_list(lines, headers);
  for (const std::string& entry : entries) ok = ok && util::curl::append(resolve, entry);

  PublicConnector connector(*env_.connector, pinned, port);
  util::curl::BodySink sink;
  // The cap is exclusive, so a cap of 100 gives a limit of 99. Zero is kept apart because the
  // unsigned subtraction would wrap to a huge limit.
  sink.limit = request_.body_cap > 0 ? request_.body_cap - 1 : 0;
  // Queries the handle when called and not when set, since status and content type are known only
  // once the headers have arrived.
  sink.reads = [&] {
    const char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    return reads(util::curl::response_status(c), type ? type : "");
  };
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url = written_form(uri);
  const long left_ms = static_cast<long>(left.count());
  const long connect_ms = std::min(left_ms, static_cast<long>(env_.settings.connect.count()));

  // One failed option must abandon the request: without the socket callback, for example, libcurl
  // would dial unchecked. A proxy would put its own address before that callback instead of the
  // site's, and a reused connection would skip the callback altogether.
  ok = ok && util::curl::set_basics(c, url, "http,https", left_ms, connect_ms, headers, sink.limit, sink) &&
       curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&  // environment proxies are ignored
       curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK &&
       curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
       curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
       curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK &&
       curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket) == CURLE_OK &&
       curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &connector) == CURLE_OK &&
       curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  ok = ok && util::curl::set_method(c, request_.method, request_.body);
  if (!ok) return Result::fail(FetchFailure::io("could not set up the request"));

  const CURLcode rc = curl_easy_perform(c);
  const auto curl_text = [&] { return std::string(error_text[0] ? error_text : curl_easy_strerror(rc)); };
  Hop hop;
  AgentAnswer& answer = hop.answer;
  answer.status = util::curl::response_status(c);
  // Status 0 means no response arrived at all. The refusal is tested first, since libcurl itself
  // reports only a failed connection.
  if (answer.status == 0) {
    if (connector.refused()) return Result::fail(FetchFailure::io(denied().message));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // The connect time stays 0 until a TCP connection stands, which separates "connect" from a
      // time-out later on, the TLS handshake included.
      curl_off_t connected_after = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_after);
      return Result::fail(timeout(connected_after == 0 ? "connect" : "global"));
    }
    return Result::fail(FetchFailure::io(rc == CURLE_OK ? "no answer" : curl_text()));
  }
  // From here on there is an answer, even if `rc` is an error: a transfer that broke off in the
  // body is recorded in `body_state` and does not fail the hop.
  answer.uri = uri;
  const char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.content_type = type;
  const char* location = nullptr;
  // libcurl gives the redirect target as an absolute URL, with a relative Location already
  // resolved. When `parse` rejects it, `redirect` stays empty and `send` returns the 3xx itself as
  // the final answer.
  if (kind_ == Agent::Kind::Public && is_redirect(answer.status) &&
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    hop.redirect = parse(location);
  }

  // Tested before `rc`, so that a transfer error does not count as a failure when the body was not
  // wanted.
  if (!reads(answer.status, answer.content_type)) {
    answer.body_state = AgentAnswer::Body::NotRead;
  } else if (rc == CURLE_OK) {
    answer.body_state = AgentAnswer::Body::Read;
    answer.body = std::move(sink.bytes);
  } else {
    answer.body_state = AgentAnswer::Body::Failed;
    // Two signs of the same breach: the sink ran over its limit, or libcurl itself stopped on the
    // file size limit. The text names the caller's cap, not the limit one below it.
    if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
      answer.body_failure = {FetchFailure::Kind::BodyCap,
                             "the response body is larger than request limit: " + std::to_string(request_.body_cap), 0};
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      answer.body_failure = timeout("global");
    } else {
      answer.body_failure = FetchFailure::io(curl_text());
    }
  }
  return Result::ok(std::move(hop));
}

}  // namespace

FetchFailure FetchFailure::io(std::string_view message) { return {Kind::Io, "io: " + std::string(message), 0}; }

// Call it once: the body is moved out while the state stays `Read`, so a second call would still
// succeed but without dependable text.
util::Outcome<std::string, FetchFailure> AgentAnswer::take_body() {
  using Result = util::Outcome<std::string, FetchFailure>;
  if (body_state == Body::Read) return Result::ok(std::move(body));
  if (body_state == Body::Failed) return Result::fail(body_failure);
  return Result::fail(FetchFailure::io("the response body was not read"));
}

std::string user_agent_line() { return std::string("User-Agent: Quillo/") + QUILLO_VERSION; }

IoError not_found() {
  return {IoError::Kind::NotFound, "Could not find this website. Check the address and your connection."};
}

// `run` uses this one number for the pin entries, the lookup and the connector, so a port libcurl
// derives from the same URL must agree with it or the socket is refused.
std::uint16_t port_of(const util::Uri& uri) {
  if (std::optional<std::uint16_t> port = uri.port_number()) return *port;
  return util::equals_ascii_ignoring_case(uri.scheme.value_or(""), "https") ? 443 : 80;
}

util::Outcome<std::vector<IpAddress>, FetchFailure> PublicResolver::resolve(const util::Uri& uri,
                                                                             std::uint16_t port,
                                                                             Clock::time_point deadline) const {
  using Result = util::Outcome<std::vector<IpAddress>, FetchFailure>;
  if (auto allowed = validate_uri(uri); !allowed) return Result::fail(FetchFailure::io(allowed.error.message));
  std::string host = uri.host;
  if (host.ends_with('.')) host.pop_back();
  Resolution found = inner_.resolve(host, port, deadline);
  if (!found) {
    if (found.error == ResolveFailure::Timeout) return Result::fail(timeout("resolve"));
    return Result::fail(FetchFailure::io(not_found().message));
  }
  // The empty test is needed because `all_of` is true for an empty list. One private address among
  // public ones refuses the whole name; dropping just that one would hide that the name also
  // points inside.
  if (found->empty() || found->size() > kMaxResolvedAddresses ||
      !std::all_of(found->begin(), found->end(), [](const IpAddress& a) { return is_public(a); })) {
    return Result::fail(FetchFailure::io(denied().message));
  }
  return Result::ok(std::move(*found));
}

// All conditions are tested on the address libcurl is about to dial, whatever the URL said. The
// pinned list holds addresses without ports, so the port is compared separately. The request is
// passed on by reference, so the inner connector may change the address, which `open_socket` then
// copies back.
int PublicConnector::open(SocketRequest& request) {
  const std::optional<IpAddress> address =
      IpAddress::of(reinterpret_cast<const sockaddr*>(&request.address), request.length);
  if (!address || !is_public(*address) || port_of(request.address, request.length) != port_ ||
      std::find(pinned_.begin(), pinned_.end(), *address) == pinned_.end()) {
    // Never reset, so it covers every socket attempt of this request; `run` reads it after the
    // transfer.
    refused_ = true;
    return -1;
  }
  return inner_.open(request);
}

util::Outcome<AgentAnswer, FetchFailure> Agent::send(const AgentRequest& request) const {
  using Result = util::Outcome<AgentAnswer, FetchFailure>;
  try {
    // Taken once, before the loop, so that a chain of slow redirects cannot extend the total time.
    const Clock::time_point deadline = Clock::now() + env_.settings.whole;
    const HopRunner runner(kind_, env_, request, deadline);
    util::Uri uri = request.uri;
    for (int redirects = 0;; ++redirects) {
      auto hop = runner.run(uri);
      QUILLO_TRY(hop);
      if (hop->redirect) {
        // `redirects` counts those already followed. At 5, six requests have been made, and the
        // redirect in the sixth answer is the one that fails.
        if (redirects == kMaxRedirects) return Result::fail({FetchFailure::Kind::Redirects, "too many redirects", 0});
        uri = std::move(*hop->redirect);
        continue;
      }
      const long status = hop->answer.status;
      // Reached with the final answer only. The private upload agent gets here after its first
      // hop, since `run` sets no redirect for it, and passes even a 404 on as an answer.
      if (kind_ == Kind::Public && is_status_failure(status)) {
        return Result::fail({FetchFailure::Kind::Status, "http status: " + std::to_string(status), status});
      }
      return Result::ok(std::move(hop->answer));
    }
  } catch (const std::exception& e) {
    return Result::fail(FetchFailure::io(e.what()));
  }
}

Agent agent(NetEnv env) { return Agent(Agent::Kind::Public, std::move(env)); }

Agent private_upload_agent(NetEnv env) { return Agent(Agent::Kind::PrivateUpload, std::move(env)); }

}  // namespace quillo_core::website_fetch

#pragma once
// The two HTTP agents of web fetching, over libcurl with one easy handle per request.
//
// Every request (each redirect hop included) runs the same checks:
// - `validate_uri` on the URI;
// - a host name is looked up through `PublicResolver`: every address must be public,
//   or the whole name is refused; libcurl is then given exactly those addresses, and
//   a catch-all entry so that it never looks a name up itself;
// - `PublicConnector` runs when libcurl opens a socket: the address it dials must be
//   public and one of the checked ones (for an IP literal, the literal itself).
//   libcurl rewrites hosts such as "0x7f.0.0.1" or "127.1" into 127.0.0.1; this is the
//   check that stops them.
// A refusal reads "io: Website fetch requires a public HTTP(S) destination".
//
// Both agents ignore proxy settings of the environment, allow http and https only,
// never reuse a connection, keep TLS verification on and send no Accept-Encoding (the
// byte caps count the bytes on the wire). One deadline covers the whole call, name
// lookups and redirects included.
//
// The public agent (`agent`) follows up to 5 redirects itself (301, 302, 303, 307 and
// 308 with a usable Location; a sixth fails with "too many redirects"), treats the
// statuses 400 to 599 as failures ("http status: N") and sends "User-Agent:
// Quillo/<version>". The private upload agent follows no redirect and hands every
// status back as an answer.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/outcome.h"
#include "core/util/uri.h"
#include "core/website_fetch/address_checks.h"
#include "core/website_fetch/net_env.h"

namespace quillo_core::website_fetch {

// A failure of an agent, with the text the caller shows.
struct FetchFailure {
  enum class Kind {
    Io,        // "io: " + the refusal of the checks, or libcurl's own error text
    Status,    // "http status: N" (public agent only)
    Timeout,   // "timeout: resolve", "timeout: connect" or "timeout: global"
    Redirects, // "too many redirects"
    BodyCap,   // "the response body is larger than request limit: N"
  };
  Kind kind = Kind::Io;
  std::string text;
  long status = 0;  // for Status

  static FetchFailure io(std::string_view message);
};

// "User-Agent: Quillo/<version>", sent by the public agent.
std::string user_agent_line();

struct AgentRequest {
  std::string method = "GET";
  util::Uri uri;                     // the first hop
  std::vector<std::string> headers;  // whole lines, "Name: value"
  std::optional<std::string> body;   // sent as is when present (the first hop only)
  // The answer's body is read only up to, not including, this many bytes: reaching
  // the cap fails with its text.
  std::size_t body_cap = 0;
  // Decides from the final answer's status and content type whether its body is read
  // at all (not set: always). The public agent never reads the body of a redirect or
  // of a status failure.
  std::function<bool(long status, std::string_view content_type)> reads_body;
};

struct AgentAnswer {
  enum class Body { Read, NotRead, Failed };

  long status = 0;
  util::Uri uri;             // the URI of the last request made
  std::string content_type;  // the "content-type" header as received, "" when absent
  Body body_state = Body::NotRead;
  std::string body;          // when Read
  FetchFailure body_failure; // when Failed: the cap, a time-out or a broken body

  // The body, or why there is none.
  util::Outcome<std::string, FetchFailure> take_body();
};

class Agent {
 public:
  enum class Kind { Public, PrivateUpload };

  Agent(Kind kind, NetEnv env) : kind_(kind), env_(std::move(env)) {}

  // Sends the request. Never throws.
  util::Outcome<AgentAnswer, FetchFailure> send(const AgentRequest& request) const;

 private:
  Kind kind_;
  NetEnv env_;
};

// The public fetch agent around `env`.
Agent agent(NetEnv env);
// The private upload agent, by default over the production environment.
Agent private_upload_agent(NetEnv env = NetEnv::production());

// Looks names up through a resolver and lets only public answers through.
class PublicResolver {
 public:
  explicit PublicResolver(Resolver& inner) : inner_(inner) {}
  // `validate_uri`, then the lookup of the URI's host (one trailing dot dropped): a
  // time-out is "timeout: resolve"; any other failure the "not found" refusal; an
  // empty answer, or any one address that is not public, `denied`.
  util::Outcome<std::vector<IpAddress>, FetchFailure> resolve(const util::Uri& uri, std::uint16_t port,
                                                               Clock::time_point deadline) const;

 private:
  Resolver& inner_;
};

// Opens the sockets of one request through a connector, for the checked addresses
// only: the address libcurl dials must be public, one of `pinned` and on `port`.
// Anything else is refused (no socket; `refused()` turns true) before the inner
// connector runs.
class PublicConnector {
 public:
  PublicConnector(Connector& inner, std::vector<IpAddress> pinned, std::uint16_t port)
      : inner_(inner), pinned_(std::move(pinned)), port_(port) {}

  // The inner connector's socket, or -1.
  int open(SocketRequest& request);
  bool refused() const { return refused_; }

 private:
  Connector& inner_;
  std::vector<IpAddress> pinned_;
  std::uint16_t port_;
  bool refused_ = false;
};

// Kind "not found": "Could not find this website. Check the address and your connection.".
IoError not_found();

// The port a URI names, or its scheme's default (80 for http, 443 for https).
std::uint16_t port_of(const util::Uri& uri);

}  // namespace quillo_core::website_fetch

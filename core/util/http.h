#pragma once
// One HTTP exchange over libcurl: the one place that sets up a request to a network
// peer (the image provider, the Orvane service).
//
// Every exchange is made the same way: a fresh easy handle, TLS verified (peer and
// host), only the protocols the caller allows, redirects never followed (a 3xx is an
// answer like any other), every status handed back as an answer, one time limit for
// the whole exchange (connecting, sending, the headers and the whole body), no
// signals. Only the caller's headers are sent: libcurl adds no User-Agent or
// Accept-Encoding of its own, and its default "Accept" and "Expect" lines are dropped
// (a caller that wants an Accept header names it). A request to 127.0.0.1 never goes
// through a proxy from the environment, which would otherwise see a plain-http
// bearer token.
//
// The body is read into memory only for the statuses the caller reads, and at most
// `body_cap` bytes of it: a body of exactly the cap is whole, one byte more ends the
// transfer while it streams.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo_core::util {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // whole lines, "Name: value"
  std::optional<std::string> body;   // sent as is when present
  std::chrono::milliseconds time_limit{15000};
  std::size_t body_cap = 0;
  bool https_only = true;  // false allows http too (a peer on 127.0.0.1)
  // Which statuses' bodies are read; none given reads every status's body.
  std::function<bool(long status)> reads_body;
};

struct HttpResponse {
  enum class Body {
    Whole,    // the body arrived whole, within the cap
    OverCap,  // it was longer than the cap (declared or streamed)
    Broken,   // it broke off or ran out of time before its end
    NotRead,  // the caller does not read this status's body
  };
  long status = 0;  // 0: no response (no status line arrived)
  Body body_state = Body::Whole;
  std::string body;  // only when body_state is Whole
  // When no response arrived: libcurl's text for what went wrong (name lookup,
  // connection, TLS, the time limit), or "" when the request could not be set up.
  std::string failure;

  bool responded() const { return status != 0; }
};

// Runs the exchange once. Never throws: a request that cannot be set up, sent or
// answered gives status 0.
HttpResponse http_exchange(const HttpRequest& request);

}  // namespace quillo_core::util

#pragma once
// The address checks of public web fetching: which URLs and IP addresses a fetch may
// reach. Every request to the public web (a page, a design asset, each redirect hop,
// the private image upload) passes `validate_uri` before it is made, and every
// address a name resolves to, or a connection is about to be opened to, passes
// `is_public`. So a page, a redirect or a name lookup never leads to the local
// machine or a private network.
//
// All of it is pure: no network, no file, no state.
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/util/outcome.h"
#include "core/util/uri.h"

namespace quillo_core::website_fetch {

// A refusal of the address checks. It travels as an I/O error of the HTTP client, so
// its kind is an I/O error kind and the caller shows `text()`: "io: " + message.
struct IoError {
  enum class Kind { PermissionDenied, InvalidInput, NotFound };

  Kind kind{};
  std::string message;

  std::string text() const { return "io: " + message; }
};

// Kind "permission denied": "Website fetch requires a public HTTP(S) destination".
IoError denied();
// Kind "invalid input": "Enter a complete website address, for example https://example.com.".
IoError incomplete_address();

// Parses a URL typed by the user or found in a page. The visible characters browsers
// leave raw but URIs forbid (" < > ^ ` { | }) are percent-encoded first, so that
// links such as ".../css?family=A|B" parse. Then the strict parse of util::parse_uri;
// relative references parse too (a bare host name is a path, which `validate_uri`
// refuses as not public). Nothing on an empty text, any other character outside the
// URI grammar (space, control, non-ASCII), a bad "%" escape, a port above 65535, or a
// bracketed host that is not an IPv6 literal (IPvFuture, a zone id).
std::optional<util::Uri> parse(std::string_view url);

// The written form of a fetched URI (the `url` of a fetch reply): the scheme in lower
// case, "://", the authority as written, the path ("/" when empty), then "?" and the
// query when there is one; the fragment is left out. For a URI with a scheme and an
// authority, as every URI `validate_uri` accepts has.
std::string written_form(const util::Uri& uri);

// Success when `uri` may be fetched; otherwise the refusal, from the first rule it
// breaks, in this order:
//  1. it has an authority, and 2. its scheme is "http" or "https" (letter case
//     ignored for these two), and 3. its authority holds no "@": else `denied`;
//  4. its host is not "localhost" in any letter case, and 5. without its trailing
//     dots it does not end with ".localhost" or ".local" (byte for byte): else `denied`;
//  6. a host that is an IP literal (brackets removed; dotted decimal without leading
//     zeros, or IPv6 without zone) passes exactly when `is_public` accepts it, else
//     `denied`;
//  7. any other host is a name: without one trailing dot, at most 253 bytes, at least
//     one dot, labels of 1 to 63 ASCII letters, digits and "-" that neither begin nor
//     end with "-": else `incomplete_address`.
// No port is looked at. A name such as "0x7f.0.0.1" or "127.1" passes here; the
// address checks on its resolved addresses refuse it.
util::Outcome<void, IoError> validate_uri(const util::Uri& uri);

// True when the address is an acceptable destination: outside the IPv4 current,
// private, shared, loopback, link-local, protocol, documentation, relay, benchmarking,
// multicast and reserved blocks; for IPv6, inside 2000::/3 but outside 2001::/23,
// 2001:db8::/32, 2002::/16 and 3fff::/20. An IPv6 address is never read as IPv4, so
// IPv4-mapped and IPv4-translated forms are refused. Addresses in network byte order.
bool is_public(const in_addr& address);
bool is_public(const in6_addr& address);
// The same for a socket address of `length` bytes, as a resolver or connector sees
// it; false for any family but IPv4 and IPv6, or a length too short for the family.
bool is_public(const sockaddr* address, socklen_t length);

}  // namespace quillo_core::website_fetch

#pragma once
// Strict URI parsing (RFC 3986) over uriparser: the one place that reads URIs.
//
// `parse_uri` accepts exactly what the RFC's grammar calls a URI-reference: an
// absolute URI ("https://example.com/a?b#c") or a relative reference ("//host/x",
// "/path", "name", ""). Nothing is normalised or decoded: every component is the
// text as written, so callers can compare and reassemble byte for byte. Anything
// outside the grammar fails: white space, control characters, non-ASCII bytes, a
// "%" not followed by two hex digits, a character the RFC does not allow where it
// stands. One rule goes beyond the grammar: a port with a value above 65535 fails,
// since no caller can use one.
//
// Checks of what a URI may name (schemes, hosts, ports) belong to the callers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillo_core::util {

struct Uri {
  // What the host of an authority is, by the RFC's grammar.
  enum class HostKind {
    None,       // no authority
    Name,       // a registered name, possibly empty ("file:///x")
    Ipv4,       // a dotted-decimal literal (four parts 0-255, no leading zeros)
    Ipv6,       // a bracketed IPv6 literal, "[...]"
    IpFuture,   // a bracketed "[v<hex>.<text>]" literal
  };

  std::optional<std::string> scheme;     // as written (any letter case), without the ":"
  std::optional<std::string> authority;  // everything between "//" and the path, as written
  std::optional<std::string> userinfo;   // the part of the authority before "@"
  std::string host;                      // as written, brackets included; empty without authority
  HostKind host_kind = HostKind::None;
  std::optional<std::string> port;       // the digits after the host's ":" (may be empty)
  std::string path;                      // as written, possibly empty
  std::optional<std::string> query;      // without the "?"
  std::optional<std::string> fragment;   // without the "#"

  bool has_authority() const { return authority.has_value(); }
  // The port's value; nothing when there is no port or its digits are empty.
  std::optional<std::uint16_t> port_number() const;
};

// Parses `text` as a URI-reference; nothing when it is not one (see above). Every
// byte of `text` counts: a NUL or a trailing character makes the parse fail.
std::optional<Uri> parse_uri(std::string_view text);

}  // namespace quillo_core::util

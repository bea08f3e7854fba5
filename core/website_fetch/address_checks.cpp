/*
 * Turns raw URL text into a URI, decides from that text whether it may be fetched, and judges IP
 * addresses in binary form. `parse` comes first, `validate_uri` works on its result, and
 * `written_form` expects a URI that `validate_uri` accepts. A host that reads as an IP literal is
 * settled at once by `is_public`; any other host is checked for its shape alone, so the addresses
 * it resolves to need their own `is_public` call. The socket address overload unpacks the IP and
 * passes it to the same block lists, so literals and resolved addresses meet the same rules.
 */
#include "core/website_fetch/address_checks.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "core/util/ascii.h"

namespace quillo_core::website_fetch {

namespace {

constexpr std::size_t kMaxNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!is_label_byte(c)) return false;
  }
  return true;
}

// Walks the name label by label: "example.com." loses its last dot, then "example" and "com" are
// checked in turn. Only one dot is dropped, so "a.b.." leaves "a.b.", whose last label is empty,
// and fails.
bool complete_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.size() > kMaxNameBytes || name.find('.') == std::string_view::npos) return false;
  while (true) {
    std::size_t dot = name.find('.');
    // At the last label `dot` is npos and `substr` takes the whole rest, so this check must come
    // before the return below.
    if (!valid_label(name.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

// The verdict on an IP literal, or nothing when `host` is not one.
std::optional<bool> literal_is_public(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  // `inet_pton` needs a terminated string, which a string_view does not promise.
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return is_public(v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return is_public(v6);
  return std::nullopt;
}

}  // namespace

IoError denied() { return {IoError::Kind::PermissionDenied, "Website fetch requires a public HTTP(S) destination"}; }

IoError incomplete_address() {
  return {IoError::Kind::InvalidInput, "Enter a complete website address, for example https://example.com."};
}

std::optional<util::Uri> parse(std::string_view url) {
  if (url.empty()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(url.size());
  for (char c : url) {
    // `strchr` also matches the terminator of its list, hence the separate test for NUL, which
    // stays raw. "%" is not in the list, so "%20" is not escaped twice, while "|" (0x7C) becomes
    // "%7C".
    if (std::strchr("\"<>^`{|}", c) != nullptr && c != '\0') {
      escaped += '%';
      escaped += kHex[static_cast<unsigned char>(c) >> 4];
      escaped += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      escaped += c;
    }
  }
  std::optional<util::Uri> uri = util::parse_uri(escaped);
  if (uri && uri->host_kind == util::Uri::HostKind::IpFuture) return std::nullopt;
  return uri;
}

std::string written_form(const util::Uri& uri) {
  std::string out = util::ascii_lower(uri.scheme.value_or(""));
  out += "://";
  out += uri.authority.value_or("");
  out += uri.path.empty() ? "/" : uri.path;
  if (uri.query) out += "?" + *uri.query;
  return out;
}

util::Outcome<void, IoError> validate_uri(const util::Uri& uri) {
  using Result = util::Outcome<void, IoError>;
  // Must come first: the "@" test below dereferences `uri.authority`.
  if (!uri.has_authority()) return Result::fail(denied());
  // The parser's two standard schemes, recognised in any letter case.
  const std::string scheme = util::ascii_lower(uri.scheme.value_or(""));
  if (scheme != "http" && scheme != "https") return Result::fail(denied());
  if (uri.authority->find('@') != std::string::npos) return Result::fail(denied());

  std::string_view host = uri.host;
  if (util::equals_ascii_ignoring_case(host, "localhost")) return Result::fail(denied());
  // The trimmed copy serves the suffix test alone, so that "printer.local." is refused like
  // "printer.local"; the later checks see the host as written.
  std::string_view trimmed = host;
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  if (trimmed.ends_with(".localhost") || trimmed.ends_with(".local")) return Result::fail(denied());

  if (std::optional<bool> verdict = literal_is_public(host)) {
    if (*verdict) return Result::ok();
    return Result::fail(denied());
  }
  if (!complete_name(host)) return Result::fail(incomplete_address());
  return Result::ok();
}

bool is_public(const in_addr& address) {
  std::uint32_t ip = ntohl(address.s_addr);
  unsigned a = ip >> 24, b = (ip >> 16) & 0xFF, c = (ip >> 8) & 0xFF;
  if (a == 0 || a == 10 || a == 127) return false;           // current network, private, loopback
  if (a >= 224) return false;                                // multicast, reserved, broadcast
  if (a == 100 && b >= 64 && b <= 127) return false;         // shared address space
  if (a == 169 && b == 254) return false;                    // link-local
  if (a == 172 && b >= 16 && b <= 31) return false;          // private
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;  // protocol assignments, documentation
  if (a == 192 && b == 88 && c == 99) return false;          // 6to4 relay anycast
  if (a == 192 && b == 168) return false;                    // private
  if (a == 198 && (b == 18 || b == 19)) return false;        // benchmarking
  if (a == 198 && b == 51 && c == 100) return false;         // documentation
  if (a == 203 && b == 0 && c == 113) return false;          // documentation
  return true;
}

// The first two 16-bit groups are enough, as no listed prefix is longer than 32 bits. A /23 fixes
// the first group and the top 7 bits of the second, leaving 0 to 0x01ff; a /20 fixes the top 4
// bits, leaving 0 to 0x0fff.
bool is_public(const in6_addr& address) {
  const unsigned char* s = address.s6_addr;
  unsigned g0 = (s[0] << 8) | s[1], g1 = (s[2] << 8) | s[3];
  if (g0 < 0x2000 || g0 > 0x3fff) return false;       // outside global unicast 2000::/3
  if (g0 == 0x2001 && g1 <= 0x01ff) return false;     // protocol assignments 2001::/23
  if (g0 == 0x2001 && g1 == 0x0db8) return false;     // documentation 2001:db8::/32
  if (g0 == 0x2002) return false;                     // 6to4 2002::/16
  if (g0 == 0x3fff && g1 <= 0x0fff) return false;     // documentation 3fff::/20
  return true;
}

// The length is checked before each read: first enough for the family field, then for the whole
// structure of that family. Whatever matches neither family falls through to false.
bool is_public(const sockaddr* address, socklen_t length) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return false;
  // Copied out rather than cast: the caller's buffer need not be aligned for the family's type.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return is_public(v4.sin_addr);
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return is_public(v6.sin6_addr);
  }
  return false;
}

}  // namespace quillo_core::website_fetch

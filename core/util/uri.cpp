#include "core/util/uri.h"

#include <uriparser/Uri.h>

#include <charconv>

namespace quillo_core::util {

namespace {

// Owns the parser's result and frees its members on every path.
struct ParsedUri {
  UriUriA uri{};
  bool filled = false;
  ~ParsedUri() {
    if (filled) uriFreeUriMembersA(&uri);
  }
};

Uri::HostKind host_kind(const UriUriA& uri) {
  if (uri.hostData.ip4 != nullptr) return Uri::HostKind::Ipv4;
  if (uri.hostData.ip6 != nullptr) return Uri::HostKind::Ipv6;
  if (uri.hostData.ipFuture.first != nullptr) return Uri::HostKind::IpFuture;
  return Uri::HostKind::Name;
}

}  // namespace

std::optional<std::uint16_t> Uri::port_number() const {
  if (!port || port->empty()) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
  if (ec != std::errc() || end != port->data() + port->size()) return std::nullopt;
  return value;
}

std::optional<Uri> parse_uri(std::string_view text) {
  if (text.empty()) return Uri{};  // the empty relative reference (the parser wants a non-null text)
  ParsedUri parsed;
  const char* error_at = nullptr;
  // The explicit end makes every byte count: a NUL is an invalid character, not the end.
  if (uriParseSingleUriExA(&parsed.uri, text.data(), text.data() + text.size(), &error_at) != URI_SUCCESS) {
    return std::nullopt;
  }
  parsed.filled = true;

  // The grammar has been checked, so the components can be cut from the text by
  // their delimiters: the scheme ends at the first ":" before any "/?#", an
  // authority follows "//", the path runs to "?" or "#", the query to "#".
  Uri out;
  std::size_t at = 0;
  if (parsed.uri.scheme.first != nullptr) {
    std::size_t colon = text.find(':');
    out.scheme = std::string(text.substr(0, colon));
    at = colon + 1;
  }
  if (text.substr(at).starts_with("//")) {
    at += 2;
    std::size_t end = text.find_first_of("/?#", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view authority = text.substr(at, end - at);
    out.authority = std::string(authority);
    at = end;

    std::string_view host_port = authority;
    // User information holds no "@" of its own, and neither does the host.
    if (std::size_t sign = authority.find('@'); sign != std::string_view::npos) {
      out.userinfo = std::string(authority.substr(0, sign));
      host_port = authority.substr(sign + 1);
    }
    // Only a bracketed literal holds ":"; in every other host the first ":" starts the port.
    std::size_t host_end = host_port.starts_with('[') ? host_port.find(']') + 1 : host_port.find(':');
    if (host_end == std::string_view::npos) host_end = host_port.size();
    out.host = std::string(host_port.substr(0, host_end));
    if (host_end < host_port.size()) out.port = std::string(host_port.substr(host_end + 1));
    out.host_kind = host_kind(parsed.uri);

    if (out.port && !out.port->empty() && !out.port_number()) return std::nullopt;
  }

  std::size_t path_end = text.find_first_of("?#", at);
  if (path_end == std::string_view::npos) path_end = text.size();
  out.path = std::string(text.substr(at, path_end - at));
  at = path_end;
  if (at < text.size() && text[at] == '?') {
    std::size_t end = text.find('#', at);
    if (end == std::string_view::npos) end = text.size();
    out.query = std::string(text.substr(at + 1, end - at - 1));
    at = end;
  }
  if (at < text.size()) out.fragment = std::string(text.substr(at + 1));
  return out;
}

}  // namespace quillo_core::util

/*
 * Decides whether a text may serve as the service origin, by parsing it, rebuilding it from scheme
 * and authority and comparing the result with the input.
 */
#include "core/orvane/origin.h"

#include "core/util/uri.h"

namespace quillo_core::orvane {

util::Outcome<std::string> validate_origin(std::string_view text) {
  auto invalid = util::Outcome<std::string>::fail(std::string(kInvalidOrigin));
  auto uri = util::parse_uri(text);
  if (!uri || !uri->scheme || !uri->authority || uri->authority->empty()) return invalid;
  if (text.size() > kMaxOriginBytes) return invalid;
  // A path, query or fragment is absent from the rebuilt text, so even a lone trailing slash fails
  // here.
  if (*uri->scheme + "://" + *uri->authority != text) return invalid;
  // Calling back() needs a non-empty authority, which the first check has established.
  if (uri->authority->find('@') != std::string::npos || uri->authority->back() == ':') return invalid;
  const bool https = *uri->scheme == "https";
  // The host is compared as text, so "localhost" does not qualify for plain http.
  const bool loopback_http = *uri->scheme == "http" && uri->host == "127.0.0.1";
  if (!https && !loopback_http) return invalid;
  return util::Outcome<std::string>::ok(std::string(text));
}

}  // namespace quillo_core::orvane

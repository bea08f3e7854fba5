#pragma once
// The service origin the client talks to: scheme, "://" and authority, nothing else.
#include <string>
#include <string_view>

#include "core/util/outcome.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kInvalidOrigin = "Invalid Orvane origin";
inline constexpr std::size_t kMaxOriginBytes = 512;

// Accepts `text` unchanged when all of these hold, else fails with "Invalid Orvane
// origin": it is an absolute URI (strict RFC 3986) with a non-empty authority; it is
// at most 512 bytes; scheme, "://" and authority give back exactly the text (no path,
// not even "/", no query or fragment); the authority holds no "@" and does not end
// with ":"; the scheme is "https" with any host, or "http" with the host exactly
// "127.0.0.1" (a port is allowed with either).
util::Outcome<std::string> validate_origin(std::string_view text);

}  // namespace quillo_core::orvane

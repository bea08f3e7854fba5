#pragma once
// The Orvane scope vocabulary, shared by the service connection (token replies,
// connection records) and article delivery (the service's capabilities reply).
#include <string>
#include <vector>

namespace quillo_core::orvane {

// True when the granted scope list is usable: not empty, no scope twice, both
// "website:read" and "brand:read" present, and every scope one of "website:read",
// "brand:read", "article:read", "article:draft", "article:review",
// "article:publish" (exact, case-sensitive comparison). The four "article:"
// scopes are granted only when article delivery was enabled at sign-in.
bool known_scopes(const std::vector<std::string>& scopes);

}  // namespace quillo_core::orvane

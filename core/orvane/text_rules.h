#pragma once
// The two text rules every Orvane record and request applies: service
// identifiers, and texts bounded in bytes. Control characters are U+0000–U+001F
// and U+007F–U+009F (util::is_control_char); lengths are bytes of UTF-8.
#include <cstddef>
#include <string_view>

#include "core/util/outcome.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kInvalidIdentifier = "Invalid Orvane identifier";
inline constexpr std::size_t kMaxIdentifierBytes = 512;

// A service identifier (a site, page, user, organization or connection id): 1 to
// 512 bytes, no control character, and neither "." nor ".." (so that it never
// becomes a dot segment of a path). Fails with "Invalid Orvane identifier". The
// text is not changed; a path built from it percent-encodes it.
util::Outcome<void> id(std::string_view text);

// True when `text` is 1 to `max` bytes and holds no control character. The
// caller chooses the message.
bool bounded(std::string_view text, std::size_t max);

}  // namespace quillo_core::orvane

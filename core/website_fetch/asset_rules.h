#pragma once
// Which style sheets, images and fonts a captured page may carry: the accepted media
// types and the test that an asset's bytes are of the type they claim. The asset
// fetch applies both to every download and the design package check to every
// embedded asset, so the same content is accepted on both paths.
#include <cstddef>
#include <string_view>

#include "core/util/outcome.h"

namespace quillo_core::website_fetch {

// The largest asset accepted, in bytes (8 MiB).
inline constexpr std::size_t kMaxAssetBytes = 8'388'608;

// True when `mime_type` is one of the accepted media types: "text/css", six font
// types and eight image types. Compared byte for byte, so callers lower-case first.
bool allowed_mime(std::string_view mime_type);

// Success when `bytes` are 1 byte to 8 MiB and look like `mime_type` (a magic number,
// or valid UTF-8 for style sheets and SVG; an SVG must hold "<svg" and no document
// type or entity declaration, in any letter case). Otherwise the error text:
// "Asset is empty or exceeds 8 MiB", or "Asset bytes do not match supported MIME "
// followed by `mime_type` (also for any type not accepted above).
[[nodiscard]] util::Outcome<void> validate_bytes(std::string_view mime_type, std::string_view bytes);

}  // namespace quillo_core::website_fetch

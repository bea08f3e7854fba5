#pragma once
// The local images of an article: reading one from the vault and telling what it is
// from its first bytes. Nothing is decoded: the header says the format and the size,
// and the service checks the rest. The extension of the file name plays no part.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/publishing/errors.h"

namespace quillo_core::publishing {

// The limits of one article image.
inline constexpr std::size_t kMaxImageBytes = 10 * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;
inline constexpr std::size_t kMaxImageNameBytes = 255;

// An image read from the vault, held in memory only.
struct LocalArticleImage {
  std::string bytes;   // the whole file
  std::string sha256;  // of the bytes, lower-case hex
  std::string mime;    // "image/png", "image/jpeg" or "image/webp"
  std::string name;    // the last part of the local path
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// What an image's header says.
struct ImageHeader {
  std::string_view mime;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

// The format and size of a PNG (signature and IHDR), WebP (VP8X, VP8L or "VP8 ") or
// JPEG (the first frame header, reached by walking the segments before it), or
// nothing for anything else: another format, a header cut short, a JPEG whose scan
// or end comes before any frame header, or a segment running past the end. Only
// bytes inside `bytes` are ever looked at.
std::optional<ImageHeader> image_header(std::string_view bytes);

// The image at `local_path` under the vault root: read with safe_file under
// kMaxImageBytes (its errors unchanged), then identified (kImageFormat), its pixel
// count checked (both sides non-zero and at most kMaxImagePixels in all:
// kImageTooManyPixels), its name checked (kImageNameTooLong), and hashed.
Delivery<LocalArticleImage> read_asset(const std::filesystem::path& root, std::string_view local_path);

// True when `document` refers to `local_path`, exactly as given, as a Markdown image
// or link target (bare, followed by a title, or in angle brackets) or as an HTML src
// attribute in either quote. A mention in running text does not count.
bool references_image(std::string_view document, std::string_view local_path);

}  // namespace quillo_core::publishing

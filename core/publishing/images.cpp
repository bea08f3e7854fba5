/*
 * Reads a local image for an article, working out its type and size from the leading bytes and not
 * from the file's extension. read_asset loads the file with safe_file, has image_header try the
 * PNG, WebP and JPEG parsers, and applies the pixel and name limits before it fills the result.
 * The parsers read headers only, so a file that passes may still fail to decode. references_image
 * is separate and searches document text for a link to a path.
 */
#include "core/publishing/images.h"

#include <array>

#include "core/publishing/files.h"

namespace quillo_core::publishing {

namespace {

constexpr std::string_view kPng = "image/png";
constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kWebp = "image/webp";

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Every reader below is called only with an offset whose bytes the caller has
// checked are inside `b`.
std::uint64_t byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

// Bytes 01 90 give 0x0190, which is 400; little16 reads the same value from 90 01.
std::uint64_t big16(std::string_view b, std::size_t at) { return byte(b, at) << 8 | byte(b, at + 1); }

std::uint64_t big32(std::string_view b, std::size_t at) { return big16(b, at) << 16 | big16(b, at + 2); }

std::uint64_t little16(std::string_view b, std::size_t at) { return byte(b, at) | byte(b, at + 1) << 8; }

std::uint64_t little24(std::string_view b, std::size_t at) { return little16(b, at) | byte(b, at + 2) << 16; }

std::optional<ImageHeader> png(std::string_view b) {
  // The size test must come first: 24 bytes reach the end of the height at 20 to 23, and substr
  // throws when its start is past the end.
  if (b.size() < 24 || b.substr(0, 8) != kPngSignature || b.substr(12, 4) != "IHDR") return std::nullopt;
  return ImageHeader{kPng, big32(b, 16), big32(b, 20)};
}

std::optional<ImageHeader> webp(std::string_view b) {
  // 30 bytes cover the furthest reads below, which end at offset 29.
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view tag = b.substr(12, 4);
  // This form stores each side less one in 24 bits: 7F 07 00 is 1919, so the width is 1920.
  if (tag == "VP8X") return ImageHeader{kWebp, 1 + little24(b, 24), 1 + little24(b, 27)};
  if (tag == "VP8L") {
    if (byte(b, 20) != 0x2F) return std::nullopt;
    // Two 14-bit sides, each stored less one, are packed from the low bits up. Bytes 1F C3 95 00
    // from offset 21 give 799 and 599, so 800 by 600.
    const std::uint64_t width = 1 + (byte(b, 21) | (byte(b, 22) & 0x3F) << 8);
    const std::uint64_t height = 1 + (byte(b, 22) >> 6 | byte(b, 23) << 2 | (byte(b, 24) & 0x0F) << 10);
    return ImageHeader{kWebp, width, height};
  }
  if (tag == "VP8 ") {
    if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
    // The top two bits of each field hold a scaling hint, so they are masked off. A side can be 0
    // here; pixels_allowed refuses it.
    return ImageHeader{kWebp, little16(b, 26) & 0x3FFF, little16(b, 28) & 0x3FFF};
  }
  return std::nullopt;
}

bool frame_header(std::uint64_t marker) {
  // The three excluded markers lie in the same range but carry tables or are reserved, so they
  // hold no picture size.
  return (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageHeader> jpeg(std::string_view b) {
  if (b.size() < 2 || byte(b, 0) != 0xFF || byte(b, 1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // Each turn moves `at` forward by at least one byte, so the walk ends.
  while (b.size() - at >= 4) {
    if (byte(b, at) != 0xFF) return std::nullopt;
    const std::uint64_t marker = byte(b, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The image's end or its scan data came before any frame header, so there is no size to
    // report.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::uint64_t length = big16(b, at + 2);
    // The length counts its own two bytes, hence the minimum of 2. This check also keeps `at`
    // within the data after the step below, so the loop's unsigned subtraction cannot wrap.
    if (length < 2 || length > b.size() - at - 2) return std::nullopt;
    // A frame header of at least 7 bytes holds the height at +5 and the width at +7,
    // both inside the segment just checked.
    if (frame_header(marker) && length >= 7) return ImageHeader{kJpeg, big16(b, at + 7), big16(b, at + 5)};
    at += 2 + length;
  }
  return std::nullopt;
}

bool pixels_allowed(std::uint64_t width, std::uint64_t height) {
  // Dividing avoids a product that could overflow. With a limit of 10 and height 3 the quotient is
  // 3: width 3 passes (9 pixels) and width 4 fails (12).
  return width != 0 && height != 0 && width <= kMaxImagePixels / height;
}

}  // namespace

std::optional<ImageHeader> image_header(std::string_view bytes) {
  if (auto found = png(bytes)) return found;
  if (auto found = webp(bytes)) return found;
  return jpeg(bytes);
}

Delivery<LocalArticleImage> read_asset(const std::filesystem::path& root, std::string_view local_path) {
  using Result = Delivery<LocalArticleImage>;
  Delivery<std::string> bytes = safe_file(root, local_path, kMaxImageBytes);
  QUILLO_TRY(bytes);
  const std::optional<ImageHeader> header = image_header(*bytes);
  if (!header) return Result::fail(failure(kImageFormat));
  if (!pixels_allowed(header->width, header->height)) return Result::fail(failure(kImageTooManyPixels));
  // safe_file accepted the path, so its last part is a plain non-empty name.
  const std::string_view name = local_path.substr(local_path.rfind('/') + 1);
  // For a path without "/", rfind gives npos and adding 1 wraps to 0, so the whole path is the
  // name.
  if (name.size() > kMaxImageNameBytes) return Result::fail(failure(kImageNameTooLong));
  LocalArticleImage image;
  image.sha256 = digest(*bytes);
  image.mime = std::string(header->mime);
  image.name = std::string(name);
  image.width = header->width;
  image.height = header->height;
  // The bytes are moved last because the digest above still reads them.
  image.bytes = std::move(*bytes);
  return Result::ok(std::move(image));
}

bool references_image(std::string_view document, std::string_view local_path) {
  const std::string path(local_path);
  // The character after the path keeps "a.png" from matching "a.png.bak"; the form ending in a
  // space allows a title after the path. The match is on raw text, so a path written with %20 is
  // not found by its form with spaces.
  const std::array<std::string, 5> targets = {"](" + path + ")", "](" + path + " ", "](<" + path + ">)",
                                              "src=\"" + path + "\"", "src='" + path + "'"};
  for (const std::string& target : targets) {
    if (document.find(target) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace quillo_core::publishing

#pragma once
// PNG-shaped test bytes: what the image store's header check looks at, and filler.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace images_test {

// A PNG of `total` bytes (at least 45): signature, a 13-byte IHDR chunk with the
// given size, zero filler, and the IEND chunk.
inline std::string png(std::uint32_t width = 2, std::uint32_t height = 3, std::size_t total = 45) {
  std::string b("\x89PNG\r\n\x1a\n", 8);
  b.append("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift & 0xFF));
  }
  b.append("\x08\x06\0\0\0", 5);      // depth, colour type, methods
  b.append("\x12\x34\x56\x78", 4);    // checksum (not verified)
  b.append(total - 45, '\0');
  b.append("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return b;
}

// The names in `dir`.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace images_test

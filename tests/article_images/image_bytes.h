#pragma once
// Image headers built byte by byte: what the article image reader looks at, and no
// more. The PNG builder is the image store's (tests/images/png_bytes.h).
#include <cstdint>
#include <initializer_list>
#include <string>

#include "tests/images/png_bytes.h"

namespace article_images_test {

using images_test::png;

inline void put_big16(std::string& b, std::uint32_t v) {
  b.push_back(static_cast<char>(v >> 8 & 0xFF));
  b.push_back(static_cast<char>(v & 0xFF));
}

inline void put_little(std::string& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// A JPEG segment: FF, the marker, the big-endian length L and L - 2 bytes of
// `content` (zero-padded).
inline std::string segment(std::uint8_t marker, std::uint32_t length, std::string content = {}) {
  std::string b("\xFF", 1);
  b.push_back(static_cast<char>(marker));
  put_big16(b, length);
  content.resize(length >= 2 ? length - 2 : 0, '\0');
  return b + content;
}

// A baseline frame header (SOF0) of `height` × `width`.
inline std::string frame(std::uint32_t width, std::uint32_t height, std::uint8_t marker = 0xC0) {
  std::string content("\x08", 1);  // precision
  put_big16(content, height);
  put_big16(content, width);
  content.append("\x01\x01\x11\x00", 4);  // one component
  return segment(marker, 11, content);
}

// The start marker followed by `segments`, then a scan and the end marker.
inline std::string jpeg(std::initializer_list<std::string> segments) {
  std::string b("\xFF\xD8", 2);
  for (const std::string& s : segments) b += s;
  return b + segment(0xDA, 2) + "\xFF\xD9";
}

// The 30-byte start of a WebP file with the chunk `tag` and its 10 bytes after the
// chunk size (file offsets 20 to 29).
inline std::string webp(const std::string& tag, const std::string& payload) {
  std::string b = "RIFF";
  put_little(b, 22, 4);
  b += "WEBP" + tag;
  put_little(b, 10, 4);
  std::string rest = payload;
  rest.resize(10, '\0');
  return b + rest;
}

inline std::string webp_vp8x(std::uint32_t width, std::uint32_t height) {
  std::string payload(4, '\0');  // flags and reserved
  put_little(payload, width - 1, 3);
  put_little(payload, height - 1, 3);
  return webp("VP8X", payload);
}

inline std::string webp_vp8l(std::uint32_t width, std::uint32_t height) {
  std::string payload("\x2F", 1);
  put_little(payload, (width - 1) | (height - 1) << 14, 4);
  return webp("VP8L", payload);
}

inline std::string webp_vp8(std::uint32_t width, std::uint32_t height) {
  std::string payload("\x00\x00\x00\x9D\x01\x2A", 6);  // frame tag, start code
  put_little(payload, width, 2);
  put_little(payload, height, 2);
  return webp("VP8 ", payload);
}

}  // namespace article_images_test

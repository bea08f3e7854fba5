/*
 * Converts bytes to and from base64 with OpenSSL's block functions. The URL-safe form is the
 * standard encoding rewritten afterwards. The strict decoder encodes its own result again and
 * compares it with the input, so a change to base64_encode also changes which texts decode.
 */
#include "core/util/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace quillo_core::util {

std::string base64_encode(const void* data, std::size_t size) {
  std::string out;
  // Four characters for each started group of 3 bytes: 4 bytes give 4 * (6 / 3) = 8.
  out.resize(4 * ((size + 2) / 3));
  const auto* in = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  // EVP_EncodeBlock takes an int length: encode in chunks that are a multiple of 3.
  constexpr std::size_t kChunk = 3 * (1u << 28);
  for (std::size_t off = 0; off < size; off += kChunk) {
    std::size_t n = std::min(kChunk, size - off);
    // Each call also writes a NUL after its output; the next chunk overwrites it, and the last one
    // lands on the string's own terminator.
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written, in + off, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string base64url_encode(const void* data, std::size_t size) {
  std::string out = base64_encode(data, size);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3);
  if (!text.empty()) {
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = 0;
    if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives n = 3 and pad = 2, leaving one
    // byte.
    out.resize(static_cast<std::size_t>(n) - pad);
  }
  // Only the canonical form: '=' only as final padding, zero trailing bits.
  if (base64_encode(out.data(), out.size()) != text) return std::nullopt;
  return out;
}

}  // namespace quillo_core::util

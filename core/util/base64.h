#pragma once
// Base64 with the standard alphabet and padding (RFC 4648 section 4).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo_core::util {

std::string base64_encode(const void* data, std::size_t size);
inline std::string base64_encode(std::string_view bytes) { return base64_encode(bytes.data(), bytes.size()); }

// The URL-safe alphabet ("-" and "_" for "+" and "/") without padding (RFC 4648
// section 5).
std::string base64url_encode(const void* data, std::size_t size);

// Strict decoding: only the canonical encoding is accepted (standard alphabet, padding
// required, no white space, no URL-safe letters, unused trailing bits zero). Anything
// else gives nothing.
std::optional<std::vector<unsigned char>> base64_decode_strict(std::string_view text);

}  // namespace quillo_core::util

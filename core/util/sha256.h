#pragma once
// SHA-256 written as 64 lower-case hexadecimal characters: the form of content hashes,
// journal file names, conversation folders and request hashes.
#include <array>
#include <string>
#include <string_view>

namespace quillo_core::util {

std::string sha256_hex(std::string_view bytes);
// The raw 32-byte digest.
std::array<unsigned char, 32> sha256_digest(std::string_view bytes);

}  // namespace quillo_core::util

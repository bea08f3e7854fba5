#pragma once
// SHA-256 written as 64 lower-case hexadecimal characters: the form of content hashes,
// journal file names, conversation folders and request hashes.
#include <string>
#include <string_view>

namespace quillo_core::util {

std::string sha256_hex(std::string_view bytes);

}  // namespace quillo_core::util

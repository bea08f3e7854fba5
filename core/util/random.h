#pragma once
// Random names from the operating system's cryptographic generator (OpenSSL).
#include <cstddef>
#include <optional>
#include <string>

namespace quillo_core::util {

// `length` characters drawn uniformly from A-Z, a-z and 0-9; nothing when the
// generator fails.
std::optional<std::string> random_alnum(std::size_t length);

}  // namespace quillo_core::util

#pragma once
// What an error text quotes of the input it refuses: never more than a short piece,
// however large the input was.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillo_core::util {

// The most bytes of an input an error text quotes.
inline constexpr std::size_t kMaxQuotedBytes = 200;

// `text` itself when it is at most `max` bytes; otherwise its first bytes up to `max`,
// cut before any character split by the cut (UTF-8) and followed by "...".
std::string excerpt(std::string_view text, std::size_t max = kMaxQuotedBytes);

}  // namespace quillo_core::util

#pragma once
// UTF-8 checks for text that comes from files, file names and the operating system.
#include <string>
#include <string_view>

namespace quillo_core::util {

// The error text for file contents that are not UTF-8, shared by every reader of
// text files (documents, state values, journal entries).
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillo_core::util

#pragma once
// ASCII-only letter case, for protocol texts (schemes, host names, media types) whose
// rules fold A-Z and nothing else, whatever the locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillo_core::util {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z lower-cased; every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// True when `a` and `b` are equal once A-Z are lower-cased.
constexpr bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace quillo_core::util

#pragma once
// The word rule of the full-text index, shared by documents and queries: a text is
// cut into maximal runs of alphanumeric characters (Unicode; every other character
// separates words), each run is lower-cased (Unicode), and a word of 40 bytes or
// more in UTF-8 is dropped.
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/unicode.h"

namespace quillo_core::search {

// Words of this many bytes or more are dropped.
inline constexpr std::size_t kMaxWordBytes = 40;

struct Word {
  std::string text;
  // The index of the run among all runs of the text, dropped runs included, so a
  // dropped word still keeps its neighbours apart in phrase matching.
  std::uint32_t position;
};

namespace detail {

// The 128 ASCII characters classified once, through the same Unicode rule.
struct AsciiTable {
  bool alnum[128];
  AsciiTable() {
    for (char32_t c = 0; c < 128; ++c) alnum[c] = util::is_alphanumeric(c);
  }
};
inline const AsciiTable& ascii_table() {
  static const AsciiTable table;
  return table;
}

// Eight bytes at a time: the high bit of each byte of the result is set where the
// byte is an ASCII letter or digit (what the table above says of ASCII; a test
// holds the two together), and where it is an upper-case ASCII letter.
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = kOnes * 0x80;
// Bytes of x (high bit clear) within [lo, hi].
inline std::uint64_t bytes_within(std::uint64_t x, unsigned lo, unsigned hi) {
  return (x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7F - hi)) & kHigh;
}
inline std::uint64_t ascii_alnum_bytes(std::uint64_t x) {
  const std::uint64_t low = x & ~kHigh;
  return (bytes_within(low, '0', '9') | bytes_within(low | kOnes * 0x20, 'a', 'z')) & ~x;
}
inline std::uint64_t ascii_upper_bytes(std::uint64_t x) { return bytes_within(x & ~kHigh, 'A', 'Z') & ~x; }

// The Unicode lower-casing of util::to_lower, computed character by character
// where that gives the same result (everywhere but a few context-dependent or
// expanding characters, for which the whole text goes through util::to_lower).
void lower_text(std::string_view text, std::string& out);

}  // namespace detail

// Calls f(std::string_view word, std::uint32_t position) for each kept word of
// `text` in order. The view is only valid during the call.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  const bool* alnum = detail::ascii_table().alnum;
  std::string lowered;
  std::uint32_t position = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Steps over a character from U+0080 up at j when it is alphanumeric.
  auto wide_alnum = [&](std::size_t& j) {
    std::size_t k = j;
    if (!util::is_alphanumeric(util::detail::next_char(text, k))) return false;
    j = k;
    return true;
  };
  while (i < n) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t start = i;
    bool ascii = true, upper = false;
    if (b < 0x80) {
      if (!alnum[b]) {
        ++i;
        continue;
      }
    } else if (wide_alnum(i)) {
      ascii = false;
    } else {
      util::detail::next_char(text, i);  // a separator
      continue;
    }
    for (;;) {
      // Eight bytes at a time while they are ASCII letters and digits, then the
      // rest byte by byte.
      for (std::uint64_t x; i + 8 <= n; i += 8) {
        std::memcpy(&x, text.data() + i, 8);
        const std::uint64_t other = ~detail::ascii_alnum_bytes(x) & detail::kHigh;
        if (other) {
          const std::uint64_t upper_bytes = detail::ascii_upper_bytes(x) & ((other & -other) - 1);
          upper = upper || upper_bytes != 0;
          i += static_cast<std::size_t>(std::countr_zero(other)) / 8;
          break;
        }
        upper = upper || detail::ascii_upper_bytes(x) != 0;
      }
      while (i < n) {
        b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80 || !alnum[b]) break;
        upper = upper || (b >= 'A' && b <= 'Z');
        ++i;
      }
      if (i < n && b >= 0x80 && wide_alnum(i)) {
        ascii = false;
        continue;
      }
      break;
    }
    std::string_view run = text.substr(start, i - start);
    if (ascii) {
      // ASCII lower-cases byte for byte, so the length is known before.
      if (run.size() < kMaxWordBytes) {
        if (upper) {
          lowered.assign(run);
          for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          }
          run = lowered;
        }
        f(run, position);
      }
    } else {
      detail::lower_text(run, lowered);
      if (lowered.size() < kMaxWordBytes) f(std::string_view(lowered), position);
    }
    ++position;
  }
}

// The kept words of `text`, in order.
std::vector<Word> words_of(std::string_view text);

}  // namespace quillo_core::search

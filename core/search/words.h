#pragma once
// The word rule of the full-text index, shared by documents and queries: a text is
// cut into maximal runs of alphanumeric characters (Unicode; every other character
// separates words), each run is lower-cased (Unicode), and a word of 40 bytes or
// more in UTF-8 is dropped.
#include <cstddef>
#include <cstdint>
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

// Classifies the 128 ASCII characters once, through the same Unicode rule.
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

inline bool alnum_at(std::string_view text, std::size_t& i, const AsciiTable& t) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return t.alnum[b];
  }
  std::size_t before = i;
  bool yes = util::is_alphanumeric(util::detail::next_char(text, i));
  if (!yes) i = before;  // the caller steps over a separator itself
  return yes;
}

}  // namespace detail

// Calls f(std::string_view word, std::uint32_t position) for each kept word of
// `text` in order. The view is only valid during the call.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  const detail::AsciiTable& table = detail::ascii_table();
  std::string lowered;
  std::uint32_t position = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Skip separators.
    std::size_t start = i;
    if (!detail::alnum_at(text, i, table)) {
      if (i == start) util::detail::next_char(text, i);
      continue;
    }
    bool ascii = static_cast<unsigned char>(text[start]) < 0x80;
    std::size_t end = i;
    while (end < n) {
      std::size_t next = end;
      if (!detail::alnum_at(text, next, table)) break;
      ascii = ascii && static_cast<unsigned char>(text[end]) < 0x80;
      end = next;
    }
    i = end;
    std::string_view run = text.substr(start, end - start);
    if (ascii) {
      if (run.size() < kMaxWordBytes) {
        lowered.assign(run);
        for (char& c : lowered) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        f(std::string_view(lowered), position);
      }
    } else {
      lowered = util::to_lower(run);
      if (lowered.size() < kMaxWordBytes) f(std::string_view(lowered), position);
    }
    ++position;
  }
}

// The kept words of `text`, in order.
std::vector<Word> words_of(std::string_view text);

}  // namespace quillo_core::search

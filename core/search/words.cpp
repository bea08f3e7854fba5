#include "core/search/words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

namespace quillo_core::search {

namespace detail {

namespace {

// The end of the run of ASCII bytes starting at i.
std::size_t ascii_end(std::string_view text, std::size_t i) {
  for (std::uint64_t x; i + 8 <= text.size(); i += 8) {
    std::memcpy(&x, text.data() + i, 8);
    if (x & kHigh) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Lower-cases n ASCII bytes, eight at a time.
void lower_ascii(const char* src, std::size_t n, char* dst) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, src + i, 8);
    // High bit of each byte: at least 'A', and above 'Z'; 0x20 where only the first.
    std::uint64_t upper = ((x + kOnes * (0x80 - 'A')) ^ (x + kOnes * (0x80 - 'Z' - 1))) & kHigh;
    x |= upper >> 2;
    std::memcpy(dst + i, &x, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<char>(src[i] >= 'A' && src[i] <= 'Z' ? src[i] + 32 : src[i]);
}

}  // namespace

void lower_text(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = ascii_end(text, i);
    if (j > i) {
      std::size_t at = out.size();
      out.resize(at + (j - i));
      lower_ascii(text.data() + i, j - i, out.data() + at);
      i = j;
      continue;
    }
    char32_t c = util::detail::next_char(text, i);
    // Full lower-casing maps U+0130 to two characters, and U+03A3 depends on its
    // neighbours; every other character lower-cases on its own, as u_tolower says.
    if (c == 0x130 || c == 0x3A3) {
      out = util::to_lower(text);
      return;
    }
    UChar32 lower = u_tolower(static_cast<UChar32>(c));
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, lower);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace detail

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  for_each_word(text, [&](std::string_view word, std::uint32_t position) {
    out.push_back(Word{std::string(word), position});
  });
  return out;
}

}  // namespace quillo_core::search

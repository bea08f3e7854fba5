#include "core/search/words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillo_core::search {

namespace detail {

void lower_text(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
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

#include "core/search/words.h"

namespace quillo_core::search {

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  for_each_word(text, [&](std::string_view word, std::uint32_t position) {
    out.push_back(Word{std::string(word), position});
  });
  return out;
}

}  // namespace quillo_core::search

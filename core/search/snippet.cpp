/*
 * Picks the line shown for a hit. The query is cut at white space and the text at line feeds, and
 * both sides go through the same lower-casing, so a plain byte search compares them without regard
 * to case. A piece also matches inside a longer word: "cat" finds "concatenate".
 */
#include "core/search/snippet.h"

#include <unicode/uchar.h>

#include "core/search/words.h"
#include "core/util/unicode.h"

namespace quillo_core::search {

namespace {

std::string lowered(std::string_view text) {
  std::string out;
  detail::lower_text(text, out);
  return out;
}

}  // namespace

std::vector<std::string> snippet_pieces(std::string_view query) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < query.size();) {
    // next_char moves i past the character, so `at` keeps where it began: in "Foo bar" the space
    // is at 3 and the piece is bytes 0 to 3, "foo".
    std::size_t at = i;
    char32_t c = util::detail::next_char(query, i);
    bool space = u_isUWhiteSpace(static_cast<UChar32>(c));
    if (space && in_piece) out.push_back(lowered(query.substr(start, at - start)));
    if (!space && !in_piece) start = at;
    in_piece = !space;
  }
  if (in_piece) out.push_back(lowered(query.substr(start)));
  return out;
}

std::string_view snippet_of(std::string_view text, const std::vector<std::string>& pieces) {
  std::string_view first;
  std::string lowered;
  bool have_first = false;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t nl = text.find('\n', begin);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(begin, end - begin);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!have_first) {
      first = line;
      have_first = true;
    }
    if (!pieces.empty()) {
      detail::lower_text(line, lowered);
      for (const std::string& piece : pieces) {
        if (lowered.find(piece) != std::string::npos) return line;
      }
    }
    if (nl == std::string_view::npos) break;
    // A text ending in a line feed leaves begin at its size, which ends the loop: "a\n" has one
    // line, not an empty second one.
    begin = nl + 1;
  }
  return first;
}

}  // namespace quillo_core::search

#pragma once
// The snippet of a hit: the first line of the stored text that holds one of the
// query's pieces, else the first line.
#include <string>
#include <string_view>
#include <vector>

namespace quillo_core::search {

// The query text split at white space, each piece lower-cased, syntax and all: a
// quoted phrase gives pieces that keep their quotation marks, a field prefix stays
// on its piece.
std::vector<std::string> snippet_pieces(std::string_view query);

// The first line of `text` (lines end at line feeds; a carriage return before a
// line feed is not part of the line) whose lower-cased form contains any of the
// pieces; else the first line; "" for an empty text. Whole lines, as stored.
std::string_view snippet_of(std::string_view text, const std::vector<std::string>& pieces);

}  // namespace quillo_core::search

#pragma once
// The query language of the full-text index, parsed strictly by recursive descent.
//
//   query   := alts                       an empty or blank query has no clause
//   alts    := disj+                      juxtaposed clauses are alternatives
//   disj    := conj ("OR" conj)*
//   conj    := item ("AND" item)*         AND binds tighter than OR
//   item    := ("+" | "-" | "NOT") primary | primary
//   primary := "(" alts ")" | [field ":"] (word | '"' text '"')
//   field   := "id" | "body"
//
// A word is a run of characters other than white space, parentheses and quotation
// marks; "+" and "-" only count as operators at the start of one and must touch
// the term they mark. AND, OR and NOT are operators only in upper case. A body
// word or quoted text passes the word rule: one word is a term, several words a
// phrase, none matches nothing. `id:` takes the rest of the word, or the quoted
// text, as one exact document id.
//
// In a sequence and in an OR chain an unmarked clause is an alternative; in an
// AND chain it is required. "+" requires a clause, "-" and NOT exclude it. A
// group whose clauses are all excluded is refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/words.h"

namespace quillo_core::search::query {

enum class Occur { Should, Must, MustNot };

struct Clause;

struct Node {
  enum class Kind { Words, Id, Bool };
  Kind kind = Kind::Words;
  std::vector<Word> words;      // Words: a term (one word), a phrase (several) or nothing (none)
  std::string id;               // Id: the exact document id
  std::vector<Clause> clauses;  // Bool
};

struct Clause {
  Occur occur;
  Node node;
};

// The deepest nesting of parentheses a query may have.
inline constexpr int kMaxDepth = 100;

// Parses `text`. Nothing for a query without any clause (empty or blank); throws
// SearchError (Query) with a sentence saying what is wrong.
std::optional<Node> parse(std::string_view text);

}  // namespace quillo_core::search::query

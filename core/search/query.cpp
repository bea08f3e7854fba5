/*
 * Turns query text into a tree of nodes in two passes: lex cuts the text into tokens closed by an
 * End token, then Parser walks them once by recursive descent, one token ahead. AND binds tighter
 * than OR, and OR tighter than plain juxtaposition. A sign or NOT travels upwards with its operand
 * until the enclosing group turns it into an Occur. Malformed input leaves either pass through
 * refuse, which throws, so no partial tree comes out.
 */
#include "core/search/query.h"

#include <unicode/uchar.h>

#include "core/search/error.h"
#include "core/util/excerpt.h"

namespace quillo_core::search::query {

namespace {

enum class Tok { LParen, RParen, And, Or, Not, Plus, Minus, Term, End };
// Default and Body build the same word node in primary; only Id takes another path.
enum class Field { Default, Id, Body };

struct Token {
  Tok kind;
  std::string text;  // Term: the word or the quoted text; operators: their spelling
  Field field = Field::Default;
};

constexpr const char* kUnopened = "The query has a closing parenthesis \")\" without an opening one.";

// Being noreturn lets lex leave `field` unset on the branch that refuses.
[[noreturn]] void refuse(const std::string& text) { throw SearchError::query(text); }

[[noreturn]] void needs_term_after(const std::string& op) {
  refuse("The operator " + op + " needs a term after it.");
}

// `next` is set whether or not the character is whitespace; ends_word relies on that to step over
// a whole code point.
bool is_space(std::string_view text, std::size_t i, std::size_t* next = nullptr) {
  std::size_t j = i;
  char32_t c = util::detail::next_char(text, j);
  if (next) *next = j;
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Whether the character at i ends a word; otherwise moves `next` past it.
bool ends_word(std::string_view text, std::size_t i, std::size_t& next) {
  char c = text[i];
  return c == '(' || c == ')' || c == '"' || is_space(text, i, &next);
}

// An ASCII name of the form [A-Za-z_][A-Za-z0-9_]*.
bool is_field_name(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (char c : s) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The quoted text starting at the quotation mark text[i]; i moves past the closing one.
std::string quoted(std::string_view text, std::size_t& i) {
  // There is no escape: the next quotation mark closes the text, whatever precedes it.
  std::size_t close = text.find('"', i + 1);
  if (close == std::string_view::npos) refuse("The query has a quotation mark \" without a closing one.");
  std::string out(text.substr(i + 1, close - i - 1));
  i = close + 1;
  return out;
}

std::vector<Token> lex(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t next;
    if (is_space(text, i, &next)) {
      i = next;
      continue;
    }
    char c = text[i];
    if (c == '(' || c == ')') {
      out.push_back({c == '(' ? Tok::LParen : Tok::RParen, std::string(1, c)});
      ++i;
      continue;
    }
    if (c == '"') {
      out.push_back({Tok::Term, quoted(text, i)});
      continue;
    }
    // Signs count only where a token starts, so a-b stays one word. "--a" and "+AND" pass here and
    // are refused by item.
    if (c == '+' || c == '-') {
      ++i;
      if (i == n || text[i] == ')' || is_space(text, i)) needs_term_after(std::string(1, c));
      out.push_back({c == '+' ? Tok::Plus : Tok::Minus, std::string(1, c)});
      continue;
    }
    // The character at i is no space, parenthesis or quotation mark here, so the word takes at
    // least one character and the outer loop advances.
    std::size_t start = i;
    while (i < n && !ends_word(text, i, next)) i = next;
    std::string_view word = text.substr(start, i - start);
    // Only the exact capitals are operators; "and" is a plain word, and a quoted "AND" has already
    // become a Term above.
    if (word == "AND" || word == "OR" || word == "NOT") {
      out.push_back({word == "AND" ? Tok::And : word == "OR" ? Tok::Or : Tok::Not, std::string(word)});
      continue;
    }
    std::size_t colon = word.find(':');
    // The first colon decides: 10:30 stays a term because a name can't start with a digit, while
    // note:x goes on and is refused as an unknown field.
    if (colon == std::string_view::npos || !is_field_name(word.substr(0, colon))) {
      out.push_back({Tok::Term, std::string(word)});
      continue;
    }
    std::string_view name = word.substr(0, colon);
    Field field;
    if (name == "id") {
      field = Field::Id;
    } else if (name == "body") {
      field = Field::Body;
    } else {
      refuse("The query names an unknown field \"" + util::excerpt(name) +
             ":\"; the fields are id: and body:. Put other text with a colon in quotes.");
    }
    std::string value(word.substr(colon + 1));
    // In id:"a b" the word ends at the quotation mark, so i already stands on it; a space after
    // the colon is refused.
    if (value.empty()) {
      if (i == n || text[i] != '"') {
        refuse("The field " + std::string(name) + ": needs a word or a quoted text right after it.");
      }
      value = quoted(text, i);
    }
    out.push_back({Tok::Term, std::move(value), field});
  }
  // Parser reads tokens without a bounds check and relies on this End, which it never takes.
  out.push_back({Tok::End, ""});
  return out;
}

enum class Prefix { None, Plus, Minus };

struct Item {
  Prefix prefix;
  Node node;
};

// For example, a b OR c AND d becomes Should a, Should (Should b, Should (Must c, Must d)).
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<Node> parse() {
    if (peek() == Tok::End) return std::nullopt;
    Node node = alts();
    if (peek() == Tok::RParen) refuse(kUnopened);
    return node;
  }

 private:
  Tok peek() const { return tokens_[pos_].kind; }
  const Token& take() { return tokens_[pos_++]; }

  // Refuses a group whose clauses are all excluded: it could never match.
  Node group(std::vector<Item> items, Occur unmarked) {
    Node node;
    node.kind = Node::Kind::Bool;
    bool positive = false;
    for (Item& it : items) {
      // An explicit sign wins over the group's default: a AND -b gives Must a, MustNot b.
      Occur occur = it.prefix == Prefix::Plus ? Occur::Must : it.prefix == Prefix::Minus ? Occur::MustNot : unmarked;
      positive = positive || occur != Occur::MustNot;
      node.clauses.push_back(Clause{occur, std::move(it.node)});
    }
    if (!positive) {
      refuse(depth_ == 0 ? "The query only excludes terms; add a term to search for."
                         : "A group in parentheses only excludes terms; add a term to search for inside it.");
    }
    return node;
  }

  Node alts() {
    std::vector<Item> items;
    while (peek() != Tok::End && peek() != Tok::RParen) items.push_back(disj());
    if (items.empty()) {
      // At depth 0 this means the query starts with ")", since parse has already dealt with an
      // empty one.
      refuse(depth_ == 0 ? kUnopened
                         : "The query has parentheses with nothing inside.");
    }
    // A lone signed item still needs a group to hold its Occur: +a becomes one Must clause, and -a
    // is refused there.
    if (items.size() == 1 && items[0].prefix == Prefix::None) return std::move(items[0].node);
    return group(std::move(items), Occur::Should);
  }

  Item disj() { return chain(Tok::Or, "OR", Occur::Should, &Parser::conj); }
  Item conj() { return chain(Tok::And, "AND", Occur::Must, &Parser::item); }

  // operand (op operand)*: one operand stands as it is, several make a group.
  Item chain(Tok op, const char* spelling, Occur unmarked, Item (Parser::*operand)()) {
    std::vector<Item> items;
    items.push_back((this->*operand)());
    while (peek() == op) {
      take();
      Tok t = peek();
      // NOT and the signs may follow an operator, as in a AND NOT b.
      if (t == Tok::End || t == Tok::RParen || t == Tok::And || t == Tok::Or) needs_term_after(spelling);
      items.push_back((this->*operand)());
    }
    // The single operand keeps its prefix, for an outer group to apply.
    if (items.size() == 1) return std::move(items[0]);
    return Item{Prefix::None, group(std::move(items), unmarked)};
  }

  Item item() {
    Tok t = peek();
    if (t == Tok::And || t == Tok::Or) refuse("The operator " + take().text + " needs a term before it.");
    Prefix prefix = Prefix::None;
    if (t == Tok::Plus || t == Tok::Minus || t == Tok::Not) {
      const Token& op = take();
      Tok next = peek();
      if (next != Tok::LParen && next != Tok::Term) needs_term_after(op.text);
      prefix = t == Tok::Plus ? Prefix::Plus : Prefix::Minus;
    }
    return Item{prefix, primary()};
  }

  Node primary() {
    const Token& tok = take();
    if (tok.kind == Tok::LParen) {
      // Each parenthesis recurses through alts down to here, so this limit also bounds the stack.
      if (depth_ == kMaxDepth) {
        refuse("The query nests parentheses more than " + std::to_string(kMaxDepth) + " deep.");
      }
      ++depth_;
      Node node = alts();
      --depth_;
      // alts stops only at ")" or End, so anything else here is the end of the query.
      if (peek() != Tok::RParen) refuse("The query has an opening parenthesis \"(\" without a closing one.");
      take();
      return node;
    }
    // item() lets only a term or "(" reach here, and alts() stops at ")" and the end.
    Node node;
    // An id is kept whole, not split into words.
    if (tok.field == Field::Id) {
      node.kind = Node::Kind::Id;
      node.id = tok.text;
    } else {
      node.words = words_of(tok.text);
    }
    return node;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<Node> parse(std::string_view text) { return Parser(lex(text)).parse(); }

}  // namespace quillo_core::search::query

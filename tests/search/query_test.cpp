/*
 * Runs query strings against a small in-memory index and checks which documents they find or which
 * error they raise. One table holds queries that must parse, a second holds queries that must end
 * in a SearchError with an exact message, and a seeded random test tries mixtures of syntax
 * pieces. GoogleTest builds a new fixture for each test, so the documents are indexed afresh and
 * no test sees another's index. Accepted queries are compared by id in any order, so a change in
 * ranking alone does not fail the table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/search/support.h"

namespace {

using namespace search_test;
using testing::UnorderedElementsAreArray;

// The expected ids below follow from these few texts, so a changed word here can change many rows.
// For example, "fox" is in alpha, beta and "space doc", "brown" is in alpha and gamma, and "dog"
// is in beta alone because delta has "dogs".
class QueryTest : public testing::Test {
 protected:
  QueryTest() {
    add(index_, "alpha.md", "# Alpha\nThe quick brown fox jumps.\n");
    add(index_, "beta.md", "# Beta\nA lazy dog sleeps. The fox watches.\n");
    add(index_, "gamma.md", "# Gamma\nbrown bread and butter\n");
    add(index_, "notes/delta.md", "Quick notes about dogs\n");
    // The space in this id means an id: query has to quote it, and the address still yields "fox"
    // as a word of its own.
    add(index_, "space doc.md", "E-mail me: fox@example.com\n");
  }
  SearchIndex index_;
};

// Empty ids mean that the query is valid and matches nothing, which is a different result from
// being refused.
struct Accepted {
  const char* query;
  std::vector<std::string> ids;
};

// The precedence rows are built so that a wrong grouping changes the result. "fox AND lazy OR
// bread" gives beta plus gamma, while fox AND (lazy OR bread) would give beta alone. "bread lazy
// AND dog" shows that terms side by side act as OR and bind looser than AND: bread finds gamma,
// and lazy AND dog finds beta.
TEST_F(QueryTest, AcceptedQueriesFindTheirDocuments) {
  const std::vector<Accepted> cases = {
      {"fox", {"alpha.md", "beta.md", "space doc.md"}},
      {"FOX", {"alpha.md", "beta.md", "space doc.md"}},
      {"fox dog", {"alpha.md", "beta.md", "space doc.md"}},
      {"+fox +dog", {"beta.md"}},
      {"fox -dog", {"alpha.md", "space doc.md"}},
      {"fox NOT lazy", {"alpha.md", "space doc.md"}},
      {"fox AND NOT lazy", {"alpha.md", "space doc.md"}},
      {"fox AND brown", {"alpha.md"}},
      {"bread OR dog", {"beta.md", "gamma.md"}},
      {"brown AND (fox OR bread)", {"alpha.md", "gamma.md"}},
      {"fox AND lazy OR bread", {"beta.md", "gamma.md"}},  // AND binds tighter
      {"bread lazy AND dog", {"beta.md", "gamma.md"}},
      {"+(fox dog) -lazy", {"alpha.md", "space doc.md"}},
      {"(fox)", {"alpha.md", "beta.md", "space doc.md"}},
      {"\"quick brown\"", {"alpha.md"}},
      {"\"brown quick\"", {}},
      {"\"THE FOX\"", {"beta.md"}},
      {"e-mail", {"space doc.md"}},  // one piece, several words: a phrase
      {"body:fox -id:beta.md", {"alpha.md", "space doc.md"}},
      {"body:\"lazy dog\"", {"beta.md"}},
      {"id:beta.md", {"beta.md"}},
      {"id:Beta.md", {}},
      {"id:beta", {}},
      {"id:\"space doc.md\"", {"space doc.md"}},
      {"id:notes/delta.md", {"notes/delta.md"}},
      {"and", {"gamma.md"}},  // only upper case is an operator
      {"dog", {"beta.md"}},   // whole words: "dogs" is another word
      {"10:30", {}},          // not a field name
      {"!!!", {}},
      {"", {}},
      {" \t\n", {}},
  };
  for (const Accepted& c : cases) {
    std::vector<Hit> hits;
    // Catching inside the loop reports a wrongly refused query by its text and lets the remaining
    // rows run.
    try {
      // The limit of 100 is far above the five documents, so no hit is cut off.
      hits = index_.search(c.query, 100);
    } catch (const SearchError& e) {
      ADD_FAILURE() << c.query << ": " << e.what();
      continue;
    }
    EXPECT_THAT(ids(hits), UnorderedElementsAreArray(c.ids)) << c.query;
  }
}

// The query is a std::string because the deep nesting row is built at run time; a plain pointer to
// that temporary would dangle once the table is initialised.
struct Refused {
  std::string query;
  const char* text;
};

// Where several faults meet, the rows fix which one is named: "fox AND OR dog" blames AND and
// "+-fox" blames the plus, the first operator in both. In "fox (-dog)" the outer query does have a
// term to search for, but the group has none, so the message is about the group.
TEST_F(QueryTest, RefusedQueriesSayWhy) {
  const char* unclosed = "The query has an opening parenthesis \"(\" without a closing one.";
  const char* unopened = "The query has a closing parenthesis \")\" without an opening one.";
  const char* excluded = "The query only excludes terms; add a term to search for.";
  const std::vector<Refused> cases = {
      {"(fox", unclosed},
      {"((fox) dog", unclosed},
      {"fox)", unopened},
      {")", unopened},
      {"\"quick fox", "The query has a quotation mark \" without a closing one."},
      {"fox \"a\" \"b", "The query has a quotation mark \" without a closing one."},
      {"()", "The query has parentheses with nothing inside."},
      {"fox ( )", "The query has parentheses with nothing inside."},
      {"fox AND", "The operator AND needs a term after it."},
      {"fox AND OR dog", "The operator AND needs a term after it."},
      {"(fox OR) dog", "The operator OR needs a term after it."},
      {"AND fox", "The operator AND needs a term before it."},
      {"fox (OR dog)", "The operator OR needs a term before it."},
      {"NOT", "The operator NOT needs a term after it."},
      {"fox NOT AND dog", "The operator NOT needs a term after it."},
      {"fox -", "The operator - needs a term after it."},
      {"+ fox", "The operator + needs a term after it."},
      {"+-fox", "The operator + needs a term after it."},
      {"-fox", excluded},
      {"-fox -dog", excluded},
      {"NOT fox", excluded},
      {"-fox AND NOT dog", excluded},
      {"fox (-dog)", "A group in parentheses only excludes terms; add a term to search for inside it."},
      {"title:fox", "The query names an unknown field \"title:\"; the fields are id: and body:. Put other text with a colon in quotes."},
      {"ID:beta.md", "The query names an unknown field \"ID:\"; the fields are id: and body:. Put other text with a colon in quotes."},
      {"id:", "The field id: needs a word or a quoted text right after it."},
      {"body: fox", "The field body: needs a word or a quoted text right after it."},
      {std::string(101, '(') + "fox" + std::string(101, ')'), "The query nests parentheses more than 100 deep."},
  };
  for (const Refused& c : cases) {
    SearchError e = error_of([&] { index_.search(c.query, 10); });
    EXPECT_EQ(e.kind(), SearchError::Kind::Query) << c.query;
    EXPECT_STREQ(e.what(), c.text) << c.query;
  }
  // The other side of the nesting limit: 100 levels are accepted, while the 101 in the last row
  // above are refused.
  EXPECT_EQ(ids(index_.search(std::string(100, '(') + "dog" + std::string(100, ')'), 10)), std::vector<std::string>{"beta.md"});
}

// Text made of the syntax's pieces either parses or is refused as a query; it
// never fails in any other way.
TEST_F(QueryTest, RandomSyntaxIsParsedOrRefused) {
  // Pieces are joined with nothing between them, so "fox" and "AND" can fuse into one word. The
  // space is listed twice among the 18 pieces, which doubles its chance of separating them.
  const std::vector<std::string> pieces = {"fox", "dog", "(", ")", "\"", "+", "-", "AND", "OR", "NOT",
                                           "id:", "body:", "x:", " ", " ", "\xC3\xA9", "e-mail", "\t"};
  // The fixed seed gives the same queries on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    std::string query;
    // Takes 0 to 9 pieces, so the empty query comes up too.
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) query += pieces[rng() % pieces.size()];
    try {
      // The hits are ignored. An exception of another type is not caught below and fails the test.
      index_.search(query, 3);
    } catch (const SearchError& e) {
      EXPECT_EQ(e.kind(), SearchError::Kind::Query) << query;
    }
  }
}

}  // namespace

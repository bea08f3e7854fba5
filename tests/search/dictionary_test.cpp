#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/search/postings.h"

namespace {

using quillo_core::search::detail::Dictionary;

// Words are told apart by their first bytes, kept in the table, and by their
// length: every prefix of a long word, and every variant of it with one byte
// changed, must get a number of its own, whatever its length against the 8 and 16
// bytes read at a time.
TEST(SearchDictionary, TellsApartPrefixesAndOneByteChanges) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  std::vector<std::string> words;
  for (std::size_t n = 1; n <= base.size(); ++n) {
    words.push_back(base.substr(0, n));
    for (std::size_t i = 0; i < n; ++i) {
      std::string w = base.substr(0, n);
      w[i] = '_';
      words.push_back(w);
    }
  }
  Dictionary dict;
  std::vector<std::uint32_t> ids;
  for (const std::string& w : words) {
    // Read from a longer buffer, so bytes past the word's end must not count.
    std::string padded = w + "zzzzzzzzzzzzzzzz";
    ids.push_back(dict.intern(std::string_view(padded).substr(0, w.size())));
  }
  EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), words.size());
  EXPECT_EQ(dict.size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(dict.intern(words[i]), ids[i]) << words[i];
    EXPECT_EQ(dict.find(words[i]), ids[i]) << words[i];
  }
  EXPECT_EQ(dict.find("zz"), Dictionary::kNone);
}

}  // namespace

/*
 * Checks how text is cut into lower-cased words, at which positions they stand and when a word is
 * too long to keep. Expected words are written out in a table for many scripts, while lower-casing
 * and the splitting at ASCII bytes are compared with the util functions. The helpers texts and
 * repeat reduce words_of's result to plain strings and build words of an exact length.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/search/words.h"

namespace {

using quillo_core::search::words_of;

// Leaves out the positions so that results compare directly with lists of strings.
std::vector<std::string> texts(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& w : words_of(text)) out.push_back(w.text);
  return out;
}

// n counts copies, not bytes: 19 copies of a two-byte letter make 38 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct WordCase {
  const char* name;
  std::string text;
  std::vector<std::string> words;
};

// The length limit counts UTF-8 bytes of the lowered word, not letters, and a word that reaches 40
// is dropped whole instead of cut. Thirteen three-byte letters make 39 bytes and stay; one more
// "x" makes 40 and the word goes.
TEST(WordRule, Table) {
  // Some literals are split in two, as in "a\xC2\xA0" "b", because a hex escape would otherwise
  // take the following b or c as a further digit.
  const std::vector<WordCase> cases = {
      {"punctuation separates, case is lowered", "Hello, WORLD! (again)", {"hello", "world", "again"}},
      {"underscore and apostrophe separate", "snake_case don't", {"snake", "case", "don", "t"}},
      {"digits belong to words", "R2D2 v1.10 2024", {"r2d2", "v1", "10", "2024"}},
      {"other numbers are alphanumeric", "\xC2\xBD \xE2\x85\xB7", {"\xC2\xBD", "\xE2\x85\xB7"}},  // ½ ⅷ
      {"Cyrillic lower-cased", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\xBC\xD0\xB8\xD1\x80",
       {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBC\xD0\xB8\xD1\x80"}},  // ПРИВЕТ мир
      {"Greek lower-cased", "\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91", {"\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1"}},
      {"final sigma follows its context", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}},
      {"dotted capital I expands", "\xC4\xB0STANBUL", {"i\xCC\x87stanbul"}},
      {"a run of CJK is one word", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x80\x82\xE6\x96\x87",
       {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x96\x87"}},  // 日本語。文
      {"Arabic words", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
       {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"}},
      {"non-breaking and ideographic spaces separate", "a\xC2\xA0" "b\xE3\x80\x80" "c", {"a", "b", "c"}},
      {"39 ASCII bytes kept", repeat("a", 39), {repeat("a", 39)}},
      {"40 ASCII bytes dropped", repeat("a", 40), {}},
      {"39 bytes with two-byte letters kept", repeat("\xC3\xA9", 19) + "a", {repeat("\xC3\xA9", 19) + "a"}},
      {"40 bytes of two-byte letters dropped", repeat("\xC3\xA9", 20), {}},
      {"upper case counts as lowered", repeat("\xC3\x89", 19) + "A", {repeat("\xC3\xA9", 19) + "a"}},
      {"39 bytes of three-byte letters kept", repeat("\xE6\x97\xA5", 13), {repeat("\xE6\x97\xA5", 13)}},
      {"40 bytes mixing widths dropped", repeat("\xE6\x97\xA5", 13) + "x", {}},
      {"a dropped word leaves its neighbours", "one " + repeat("z", 45) + " two", {"one", "two"}},
      {"nothing alphanumeric", " -- ** \n\t", {}},
  };
  for (const WordCase& c : cases) EXPECT_EQ(texts(c.text), c.words) << c.name;
}

TEST(WordRule, PositionsCountDroppedWords) {
  // The 40-byte word takes position 2 although it is not returned, so "three" gets 3 and does not
  // become a direct neighbour of "two".
  auto words = words_of("one, two " + repeat("x", 40) + " three");
  // Stops here on a wrong count, since the lines below index into the result.
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].position, 0u);
  EXPECT_EQ(words[1].position, 1u);
  EXPECT_EQ(words[2].position, 3u);
}

// The fast lower-casing of words and snippet lines agrees with ICU's.
TEST(WordRule, LowerCasingAgreesWithIcu) {
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  const std::vector<std::string> texts = {
      ascii,
      ascii + "\xC3\x84\xC3\x96\xC3\x9C " + ascii,                                 // ÄÖÜ
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",                             // ΟΔΟΣ ΣΑ
      "\xC4\xB0stanbul \xE2\x84\xAA \xE1\xBA\x9E \xD0\x81\xD0\x96",                     // İ, Kelvin sign, ẞ, ЁЖ
      "MiXeD CaSe line with \xF0\x9D\x90\x80 and \xEF\xBC\xA1",                       // 𝐀, fullwidth Ａ
  };
  for (const std::string& text : texts) {
    std::string fast;
    quillo_core::search::detail::lower_text(text, fast);
    EXPECT_EQ(fast, quillo_core::util::to_lower(text)) << text;
  }
}

// Every ASCII byte, at every place against the eight bytes read at a time, with
// upper case before and after it: it splits a word exactly when ICU calls it not
// alphanumeric, and the words come out lower-cased.
TEST(WordRule, EveryAsciiByteAtEveryOffset) {
  const std::string letters = "AbcdefghijklmnopQrstuvwxyZ0123456789";
  // Plain ASCII arithmetic, so the expected words do not come from the lower-casing under test.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  for (int c = 1; c < 128; ++c) {
    // Offsets 0 to 17 meet each remainder modulo eight at least twice. The text is 20 bytes at
    // each offset, well below the length limit, so no word is dropped.
    for (std::size_t at = 0; at <= 17; ++at) {
      // At offset 3 with "-", before is "bcd" and after is "Zz" plus 14 letters, so the words are
      // "bcd" and "zzabcdefghijklmn". Odd offsets start at the second letter, which varies where
      // the capitals fall.
      const std::string before = letters.substr(at % 2, at), after = "Zz" + letters.substr(0, 17 - at);
      const std::string text = before + static_cast<char>(c) + after;
      std::vector<std::string> expected;
      if (quillo_core::util::is_alphanumeric(static_cast<char32_t>(c))) {
        expected = {lower(text)};
      } else {
        // At offset 0 nothing stands before the byte, so a separator there leaves one word.
        if (!before.empty()) expected.push_back(lower(before));
        expected.push_back(lower(after));
      }
      EXPECT_EQ(texts(text), expected) << "byte " << c << " after " << at;
    }
  }
}

}  // namespace

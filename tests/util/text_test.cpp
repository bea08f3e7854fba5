#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/util/random.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace {

using namespace quillo_core::util;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

TEST(Utf8, Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // é, €, emoji
      {"\xF4\x8F\xBF\xBF", true},                                  // U+10FFFF
      {"\xFF", false},
      {"\xC0\xAF", false},                // overlong "/"
      {"\xE0\x80\xAF", false},            // overlong
      {"\xED\xA0\x80", false},            // surrogate
      {"\xF4\x90\x80\x80", false},        // above U+10FFFF
      {"\xE2\x82", false},                // truncated
      {"a\x80" "b", false},               // lone continuation byte
      {std::string("nul\0inside", 10), true},
      // Around and after runs of eight or more ASCII bytes.
      {"a run of ascii \xC3\xA9 then more ascii", true},
      {"a run of ascii\xFF", false},
      {"eight by\xE2\x82", false},
      {"a run of ascii then a truncated \xF0\x9F\x98", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, two stray bytes are two.
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, AlphanumericAndLowerAndTrim) {
  EXPECT_TRUE(is_alphanumeric(U'a'));
  EXPECT_TRUE(is_alphanumeric(U'\u00E9'));   // é
  EXPECT_TRUE(is_alphanumeric(U'\u0416'));   // Ж
  EXPECT_TRUE(is_alphanumeric(U'\u4E2D'));   // 中
  EXPECT_TRUE(is_alphanumeric(U'\u0663'));   // Arabic-Indic three (Nd)
  EXPECT_TRUE(is_alphanumeric(U'\u2163'));   // Roman numeral four (Nl)
  EXPECT_TRUE(is_alphanumeric(U'\u00BD'));   // one half (No)
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_FALSE(is_alphanumeric(U' '));
  EXPECT_FALSE(is_alphanumeric(U'\U0001F600'));

  EXPECT_EQ(to_lower("Hello WORLD"), "hello world");
  EXPECT_EQ(to_lower("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");  // ПРИ -> при
  // Final sigma, and a capital whose lower case is two characters.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ

  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_white_space(" \xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("x\xFF"), "x\xFF");
}

TEST(Unicode, ControlCharacters) {
  struct Row { std::string text; bool control; } rows[] = {
      {"", false}, {"plain text \xC3\xA9", false}, {std::string("a\0b", 3), true}, {"tab\there", true},
      {"\x1F", true}, {" ~", false}, {"\x7F", true}, {"\xC2\x85", true}, {"\xC2\x9F", true},
      {"\xC2\xA0", false},  // no-break space is no control character
  };
  for (const auto& row : rows) EXPECT_EQ(has_control_char(row.text), row.control) << row.text;
  // Long printable text is stepped over eight bytes at a time: a control at any place
  // of a run of eight, and the bytes on either side of the printable range, are found.
  const std::string printable = "0123456789 ~ !/[]`{|}abcdefghijklmnopqrstuvwxyz";
  EXPECT_FALSE(has_control_char(printable));
  for (std::size_t at = 0; at < 24; ++at) {
    for (char control : {'\x00', '\x1F', '\x7F'}) {
      std::string text = printable;
      text[at] = control;
      EXPECT_TRUE(has_control_char(text)) << at << " " << int(control);
    }
  }
}

TEST(Random, AlphanumericNames) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::optional<std::string> s = random_alnum(6);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 6u);
    for (char c : *s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *s;
    seen.insert(*s);
  }
  EXPECT_GT(seen.size(), 190u);
  EXPECT_EQ(random_alnum(0), std::string());
}

}  // namespace

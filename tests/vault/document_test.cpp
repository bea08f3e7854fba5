/*
 * Checks how the vault names and reads documents. DocId decides which relative paths may name a
 * document, and parse_document splits the raw text into front matter and body and hashes it.
 * title_of finds a title in the text or falls back to the file name. Much of the front-matter
 * testing is about input that must not be expanded or followed without limit; there the document
 * still loads, with null front matter and the whole text as its body.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/util/file.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/vault/vault.h"

namespace {

using quillo_core::util::json;
using namespace quillo_core::vault;

TEST(DocId, AcceptsAndRefuses) {
  // The suffix must be .md or .html in lower case, and nothing need stand before it. Dots are
  // refused only as a whole segment, so ..md passes while ../a.md does not.
  const char* accepted[] = {
      "a.md", "notes/deep/page.html", ("my notes/\xC3\x9Cn\xC3\xAF" "code \xC3\xB1.md"), ".md", ".html",
      ".quillo/canvas/abc/frame-1.md", "back\\slash.md", "c:olon.md", ".hidden/x.md", "..md", "a.b.md",
  };
  for (const char* text : accepted) {
    EXPECT_TRUE(DocId::valid(text)) << text;
    EXPECT_EQ(DocId::make(text).str(), text);
  }
  using namespace std::string_literals;
  // The s suffix makes a std::string of the full literal; without it the text would end at the NUL
  // and the rows would test something else.
  const std::string refused[] = {
      "", "/abs.md", "noext", "md", "a.MD", "a.HTML", "a.htm", "a.markdown", "a//b.md", "./a.md",
      "a/./b.md", "a/../b.md", "../a.md", "a.md/", "dir/.", "x/..",
      // Control characters: a NUL would cut the path short at the system call.
      ".git/config\0.md"s, "notes.md\0.md"s, "a\nb.md", "tab\there.md", "bell\a.md", "del\x7F.md",
      "c1\xC2\x85.md", "esc\x1B[2J.md",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(DocId::valid(text)) << text;
    try {
      DocId::make(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const VaultError& e) {
      EXPECT_EQ(e.kind(), VaultError::Kind::InvalidDocId);
      // subject keeps the id exactly as given, while what() shows control characters escaped. That
      // is why the message is compared below only for ids without them.
      EXPECT_EQ(e.subject(), text);
      if (!quillo_core::util::has_control_char(text)) {
        EXPECT_EQ(std::string(e.what()), "invalid doc id: " + text);
      }
    }
  }
}

TEST(DocId, ControlCharactersAreShownEscapedInTheError) {
  using namespace std::string_literals;
  EXPECT_STREQ(VaultError::invalid_doc_id("notes.md\0.md"s).what(), "invalid doc id: notes.md\\u0000.md");
  // U+0085 is the two bytes C2 85, yet it is shown as one escape: the escaping goes by character,
  // not by byte.
  EXPECT_STREQ(VaultError::invalid_doc_id("a\nb\xC2\x85.md").what(), "invalid doc id: a\\u000Ab\\u0085.md");
}

TEST(DocId, OrdersAsBytes) {
  EXPECT_LT(DocId::make("Z.md"), DocId::make("a.md"));
  // Bytes must compare as unsigned: é begins with C3, which as a signed char would be negative and
  // sort before "a".
  EXPECT_LT(DocId::make("a.md"), DocId::make("\xC3\xA9.md"));
  EXPECT_EQ(DocId::make("a.md"), DocId::make("a.md"));
  EXPECT_NE(DocId::make("a.md"), DocId::make("A.md"));
}

// A YAML chain where each level refers to the previous one nine times.
std::string billion_laughs() {
  // The list a holds nine strings, and each of the nine lists b to j refers nine times to the one
  // before it. Fully expanded, j would hold 9^10 strings, about 3.5 billion, from a text of a few
  // hundred bytes.
  std::string s = "---\na: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    s += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) s += std::string(i ? ", *" : "*") + prev;
    s += "]\n";
    prev = c;
  }
  return s + "---\nBody\n";
}

// No line of this text nests more than one list; the depth appears only when the aliases are
// followed. Level n expands to n + 1 nested lists, so l2 becomes [[["x"]]].
std::string alias_chain(int levels) {
  std::string s = "---\nl0: &l0 [x]\n";
  for (int i = 1; i <= levels; ++i) {
    s += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) + "]\n";
  }
  return s + "---\nBody\n";
}

TEST(ParseDocument, FrontMatter) {
  struct Case {
    const char* name;
    std::string raw;
    json front_matter;
    std::string body;  // "<raw>" for the whole text
  };
  const std::string deep = "---\n" + std::string(10000, '[') + std::string(10000, ']') + "\n---\nBody\n";
  // There are three outcomes. Usable YAML gives its value and the text after the closing line.
  // YAML that is valid but empty or has no JSON form gives null, and the body is still cut. A
  // missing or malformed fence, invalid YAML or a limit passed gives null and the whole text,
  // shown here as <raw>.
  const Case cases[] = {
      {"mapping", "---\ntitle: Hello\ntags: [a, b]\n---\n\nText\n", {{"title", "Hello"}, {"tags", {"a", "b"}}},
       "\nText\n"},
      {"invalid yaml", "---\ntitle: [unclosed\n---\nText\n", nullptr, "<raw>"},
      {"closer without final line feed", "---\ntitle: x\n---", nullptr, "<raw>"},
      {"crlf throughout", "---\r\ntitle: x\r\n---\r\nText\r\n", nullptr, "<raw>"},
      {"crlf closer", "---\ntitle: x\n---\r\nText\n", nullptr, "<raw>"},
      {"byte-order mark", "\xEF\xBB\xBF---\ntitle: x\n---\nText\n", nullptr, "<raw>"},
      {"opener directly followed by closer", "---\n---\nText\n", nullptr, "<raw>"},
      {"empty yaml", "---\n\n---\nBody", nullptr, "Body"},
      {"comment-only yaml", "---\n# only a comment\n---\nBody", nullptr, "Body"},
      {"scalar", "---\nhello\n---\n", "hello", ""},
      {"sequence", "---\n- a\n- 2\n---\nB", {"a", 2}, "B"},
      {"sequence as key: no JSON form", "---\n? [a, b]\n: v\n---\nBody", nullptr, "Body"},
      {"null key: no JSON form", "---\n~: v\n---\nBody", nullptr, "Body"},
      {"scalar and number keys", "---\n1: a\ntrue: b\n'q': c\n---\n", {{"1", "a"}, {"true", "b"}, {"q", "c"}}, ""},
      {"duplicate key", "---\na: 1\na: 2\n---\nBody", nullptr, "<raw>"},
      {"two documents", "---\na: 1\n...\n--- b\n---\nBody", nullptr, "<raw>"},
      {"alias reuse", "---\nbase: &b {x: 1}\nother: *b\n---\n", {{"base", {{"x", 1}}}, {"other", {{"x", 1}}}}, ""},
      {"billion laughs", billion_laughs(), nullptr, "<raw>"},
      {"alias cycle", "---\na: &a [*a]\n---\nBody", nullptr, "<raw>"},
      {"mapping alias cycle", "---\n&m {k: *m}\n---\nBody", nullptr, "<raw>"},
      {"deep nesting", deep, nullptr, "<raw>"},
      {"deep nesting through aliases", alias_chain(300), nullptr, "<raw>"},
      {"nesting within the limit", alias_chain(20), nullptr, "Body\n"},
  };
  for (const Case& c : cases) {
    Document doc = parse_document(DocId::make("d.md"), c.raw);
    EXPECT_EQ(doc.raw, c.raw) << c.name;
    EXPECT_EQ(doc.body, c.body == "<raw>" ? c.raw : c.body) << c.name;
    // This row's null is only a placeholder, as the expected value is long. Its last entry is
    // checked instead: twenty brackets around ["x"], so 21 lists in all.
    if (std::string(c.name) == "nesting within the limit") {
      EXPECT_EQ(doc.front_matter["l20"].dump(), std::string(20, '[') + "[\"x\"]" + std::string(20, ']'));
    } else {
      EXPECT_EQ(doc.front_matter, c.front_matter) << c.name << ": " << doc.front_matter.dump();
    }
  }
}

// Front-matter texts that once made a YAML loader loop without end, eating memory
// (also the fuzz target's seeds): each ends with no front matter and the whole text
// as the body.
TEST(ParseDocument, HostileFrontMatterEnds) {
  // Counts the fixtures, since a loop over an empty directory would pass without checking
  // anything.
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUILLO_SOURCE_DIR "/tests/fixtures/front_matter")) {
    std::string raw;
    // read_file gives a false value on success and fills raw, so a fixture that cannot be read
    // stops the test here.
    ASSERT_FALSE(quillo_core::util::read_file(entry.path(), raw)) << entry.path();
    Document doc = parse_document(DocId::make("trap.md"), raw);
    EXPECT_TRUE(doc.front_matter.is_null()) << entry.path();
    EXPECT_EQ(doc.body, raw) << entry.path();
    ++seen;
  }
  EXPECT_GE(seen, 4);
}

TEST(ParseDocument, ScalarTypes) {
  Document doc = parse_document(DocId::make("d.md"),
                                "---\ni: 42\nneg: -7\nbig: 18446744073709551615\nhuge: 123456789012345678901234\n"
                                "f: 1.5\nexp: 1e3\nb: true\nB: False\nn: ~\ne:\ns: '42'\nd: \"true\"\n"
                                "hex: 0x1F\noct: 0o17\ninf: -.inf\nnan: .nan\nword: yes\ndate: 2024-01-02\n"
                                "tagged: !!str 12\n---\n");
  const json& fm = doc.front_matter;
  // The lookups below use a const json, where indexing a missing key is undefined and not an
  // insertion, so the test goes no further unless this is an object.
  ASSERT_TRUE(fm.is_object()) << fm.dump();
  EXPECT_EQ(fm["i"], 42);
  EXPECT_EQ(fm["neg"], -7);
  // The largest 64-bit unsigned number stays an exact integer. The 24-digit one on the next line
  // fits no integer type and becomes a float.
  EXPECT_EQ(fm["big"], 18446744073709551615ull);
  EXPECT_TRUE(fm["huge"].is_number_float());
  EXPECT_EQ(fm["f"], 1.5);
  EXPECT_EQ(fm["exp"], 1000.0);
  EXPECT_EQ(fm["b"], true);
  EXPECT_EQ(fm["B"], false);
  EXPECT_TRUE(fm["n"].is_null());
  EXPECT_TRUE(fm["e"].is_null());
  // Quotes make a scalar text even if it looks like a number or a boolean, and the !!str tag does
  // the same for 12 below.
  EXPECT_EQ(fm["s"], "42");
  EXPECT_EQ(fm["d"], "true");
  EXPECT_EQ(fm["hex"], 31);
  EXPECT_EQ(fm["oct"], 15);
  // JSON has no infinity or NaN, so both become null.
  EXPECT_TRUE(fm["inf"].is_null());
  EXPECT_TRUE(fm["nan"].is_null());
  // Only true and false in their letter cases count as booleans here; yes stays text, and so does
  // a date.
  EXPECT_EQ(fm["word"], "yes");
  EXPECT_EQ(fm["date"], "2024-01-02");
  EXPECT_EQ(fm["tagged"], "12");
}

TEST(ParseDocument, HashIsOverTheRawBytes) {
  EXPECT_EQ(parse_document(DocId::make("a.md"), "").hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Document a = parse_document(DocId::make("a.md"), "---\nk: 1\n---\nSame body\n");
  Document b = parse_document(DocId::make("b/c.md"), "---\nk: 1\n---\nSame body\n");
  Document c = parse_document(DocId::make("a.md"), "---\nk: 2\n---\nSame body\n");
  // The id plays no part in the hash: a and b have the same bytes under different names. c differs
  // only in its front matter, which changes the hash though the body is equal.
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_NE(a.hash, c.hash);
  EXPECT_EQ(a.hash, quillo_core::util::sha256_hex(a.raw));
  EXPECT_EQ(a.body, c.body);
}

TEST(TitleRule, MarkdownHtmlAndFallback) {
  struct Case {
    const char* file;
    std::optional<std::string> text;
    const char* title;
  };
  // In Markdown the first line that starts with "# " wins, even inside front matter or a code
  // block, and an empty heading gives an empty title. In HTML an empty or blank title falls back
  // to the file name. A title found is trimmed, but entities and tags in it stay as written. The
  // fallback is the name without its suffix, so .md alone gives an empty title.
  const Case cases[] = {
      {"note.md", "---\n# in front matter\n---\n# Later\n", "in front matter"},
      {"note.md", "intro\r\n#   Spaced Title \t\r\nmore", "Spaced Title"},
      {"note.md", "```\n# inside code\n```\n", "inside code"},
      {"note.md", "# \n# second\n", ""},
      {"note.md", "#\n#nospace\n ## h2\nplain", "note"},
      {"note.md", "# \xE3\x80\x80wide\xC2\xA0", "wide"},
      {"note.md", std::nullopt, "note"},
      {".md", "no heading", ""},
      {"notes.md", "<title>T</title>", "notes"},
      {"page.html", "<HTML><TITLE>  Hello &amp; <b>x</b> </TITLE>", "Hello &amp; <b>x</b>"},
      {"page.html", "<titlex>no</titlex><title lang=\"en\">Yes</title>", "Yes"},
      {"page.html", "<title\n>Two\nlines</title>", "Two\nlines"},
      {"page.html", "<title></title>", "page"},
      {"page.html", "<title> \n </title>", "page"},
      {"page.html", "<html>no title</html>", "page"},
      {"page.html", "text <title", "page"},
      {"page.html", "<title>unterminated", "page"},
      {"page.html", "# Heading\n", "page"},
      {"page.html", std::nullopt, "page"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_of(c.file, c.text), c.title) << c.file << " " << testing::PrintToString(c.text);
  }
}

}  // namespace

// The article gate: its limits, identifiers and the order its checks run in, and the
// form the article is written back in.
#include "core/publishing/article.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/util/json.h"

namespace {

using namespace quillo_core::publishing;
using quillo_core::util::json;

// The plain form with hyphens and small letters, from which the cases below derive capitals,
// braces, URN and bare digits.
const std::string kAsset = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// A valid article with all eleven keys, so a case that changes one thing fails for that thing
// alone.
json sample() {
  return json::parse(R"({"schema_version":1,"title":"Spring","excerpt":"Short","body_html":"<p>Hi</p>",
    "author_id":"author-1","slug":"spring","category_ids":["news"],"tag_ids":["tag_1"],"template_id":"tpl-1",
    "featured_asset_id":null,"asset_ids":[")" + kAsset + R"("]})");
}

// The entries are all equal, which works for the count limits because repeated ids are accepted.
json ids(std::size_t count, const std::string& each) { return json(std::vector<std::string>(count, each)); }

// Repeats a whole piece, as std::string(count, char) can only repeat a single byte and not a
// character such as \xe2\x82\xac.
std::string repeat(std::size_t count, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The sample with body_html padded so that the compact record is `bytes` long.
json of_size(std::size_t bytes) {
  // With an empty body the dump has the length of everything else, and each x adds one byte, as it
  // needs no escape. If the rest took 250 bytes, 1048576 would need 1048326 of them. A size below
  // the rest would wrap around in the subtraction.
  json value = sample();
  value["body_html"] = "";
  value["body_html"] = std::string(bytes - quillo_core::util::dump(value).size(), 'x');
  return value;
}

// The error tells which check refused the article, so cases with two faults show which check comes
// first.
TEST(Article, ChecksInItsOrder) {
  using Change = std::function<void(json&)>;
  struct Case {
    std::string label;
    Change change;
    std::optional<ErrorText> expected;  // none: accepted
  };
  const std::optional<ErrorText> pass;
  const ErrorText limits = kArticleOverLimits, bad_id = kInvalidResourceId, invalid = kInvalidOrOversizedResponse;
  // Text limits count characters, not bytes: 300 three-byte characters take 900 bytes and pass.
  // Schema 2 is a readable number and is refused as over the limits, while 256, -1, 1.0 and "1"
  // count as an invalid record. An empty slug passes but a missing one does not; only
  // featured_asset_id may be left out.
  const Case cases[] = {
      {"title of 300", [](json& v) { v["title"] = std::string(300, 't'); }, pass},
      {"title of 301", [](json& v) { v["title"] = std::string(301, 't'); }, limits},
      {"title of 300 three-byte characters", [](json& v) { v["title"] = repeat(300, "\xe2\x82\xac"); }, pass},
      {"excerpt of 5000", [](json& v) { v["excerpt"] = repeat(5000, "\xc3\xa9"); }, pass},
      {"excerpt of 5001", [](json& v) { v["excerpt"] = std::string(5001, 'e'); }, limits},
      {"title not UTF-8", [](json& v) { v["title"] = "caf\xe9"; }, invalid},
      {"schema 2", [](json& v) { v["schema_version"] = 2u; }, limits},
      {"schema 256", [](json& v) { v["schema_version"] = 256u; }, invalid},
      {"schema -1", [](json& v) { v["schema_version"] = -1; }, invalid},
      {"schema 1.0", [](json& v) { v["schema_version"] = 1.0; }, invalid},
      {"schema as text", [](json& v) { v["schema_version"] = "1"; }, invalid},
      {"an extra key", [](json& v) { v["subtitle"] = "More"; }, invalid},
      {"no slug", [](json& v) { v.erase("slug"); }, invalid},
      {"empty slug", [](json& v) { v["slug"] = ""; }, pass},
      {"no featured image", [](json& v) { v.erase("featured_asset_id"); }, pass},
      {"30 assets", [](json& v) { v["asset_ids"] = ids(30, kAsset); }, pass},
      {"31 assets", [](json& v) { v["asset_ids"] = ids(31, kAsset); }, limits},
      {"100 categories", [](json& v) { v["category_ids"] = ids(100, "c"); }, pass},
      {"101 categories", [](json& v) { v["category_ids"] = ids(101, "c"); }, limits},
      {"100 tags", [](json& v) { v["tag_ids"] = ids(100, "t"); }, pass},
      {"101 tags", [](json& v) { v["tag_ids"] = ids(101, "t"); }, limits},
      {"record of 1 MiB", [](json& v) { v = of_size(1048576); }, pass},
      {"record of 1 MiB and a byte", [](json& v) { v = of_size(1048577); }, limits},
      {"empty author", [](json& v) { v["author_id"] = ""; }, bad_id},
      {"author of 128", [](json& v) { v["author_id"] = std::string(128, 'A'); }, pass},
      {"author of 129", [](json& v) { v["author_id"] = std::string(129, 'A'); }, bad_id},
      {"author with a dot", [](json& v) { v["author_id"] = "a.b"; }, bad_id},
      {"template with a space", [](json& v) { v["template_id"] = "tpl 1"; }, bad_id},
      {"a later tag", [](json& v) { v["tag_ids"] = {"ok", "no/"}; }, bad_id},
      {"asset not a UUID", [](json& v) { v["asset_ids"] = {kAsset, "asset-1"}; }, invalid},
      {"asset in capitals", [](json& v) { v["asset_ids"] = {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427"}; }, pass},
      {"asset in braces", [](json& v) { v["asset_ids"] = {"{" + kAsset + "}"}; }, pass},
      {"asset as URN", [](json& v) { v["asset_ids"] = {"urn:uuid:" + kAsset}; }, pass},
      {"asset as 32 digits", [](json& v) { v["asset_ids"] = {"1b4e28ba2fa141d2883f0016d3cca427"}; }, pass},
      {"limits before ids",
       [](json& v) {
         // The empty author alone would give bad_id, so getting limits shows that the title is
         // checked earlier.
         v["title"] = std::string(301, 't');
         v["author_id"] = "";
       },
       limits},
      {"asset count before categories",
       [](json& v) {
         // Both lists are too long and also hold bad ids. The answer is limits, so the counts are
         // checked before the ids are looked at.
         v["asset_ids"] = ids(31, "not-a-uuid");
         v["category_ids"] = ids(101, "bad id");
       },
       limits},
      {"ids before asset ids",
       [](json& v) {
         // A bad category gives bad_id and a bad asset gives invalid, so the error shows that the
         // categories come first.
         v["category_ids"] = {"bad id"};
         v["asset_ids"] = {"asset-1"};
       },
       bad_id},
      {"null", [](json& v) { v = nullptr; }, invalid},
  };
  for (const Case& c : cases) {
    json value = sample();
    c.change(value);
    auto checked = article(value);
    if (!c.expected) {
      EXPECT_TRUE(checked) << c.label << ": " << checked.error.message;
    } else {
      // An accepted article has no error to compare, so the test stops here.
      ASSERT_FALSE(checked) << c.label;
      EXPECT_EQ(checked.error, failure(*c.expected)) << c.label;
    }
  }
}

// The gate checks but does not tidy: spaces around the title and the capitals and braces of an
// asset id stay as they came.
TEST(Article, IsReturnedUnchangedAndWrittenWithAllElevenKeys) {
  json value = sample();
  // The missing key is read as no image and written back as null, which keeps the record at eleven
  // keys.
  value.erase("featured_asset_id");
  value["asset_ids"] = {"{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}"};
  value["title"] = "  Spring ";
  auto checked = article(value);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->asset_ids[0], "{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}");
  EXPECT_EQ(checked->title, "  Spring ");
  EXPECT_FALSE(checked->featured_asset_id);
  // Compared as text, so the order of the keys counts as well; they are not sorted by name.
  EXPECT_EQ(quillo_core::util::dump(to_record(*checked)),
            R"({"schema_version":1,"title":"  Spring ","excerpt":"Short","body_html":"<p>Hi</p>",)"
            R"("author_id":"author-1","slug":"spring","category_ids":["news"],"tag_ids":["tag_1"],)"
            R"("template_id":"tpl-1","featured_asset_id":null,"asset_ids":["{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}"]})");
  // Written back as a value, it passes again as the same article.
  auto again = article(to_value(*checked));
  ASSERT_TRUE(again);
  // The null written for the featured image reads as none again, so the two articles are equal.
  EXPECT_EQ(*again, *checked);
}

}  // namespace

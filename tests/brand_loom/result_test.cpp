/*
 * Checks how a BrandLoomResult moves between JSON and its struct, how a search query is trimmed or
 * refused, and which results validate_result lets through. The JSON and validation tests share the
 * result() fixture: one compares parsed replies with it, the other changes a fresh copy in each
 * case. Refusals come as a RecordError from reading, an error on the value search_query returns,
 * or a BrandLoomError thrown by validation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/company/brand_loom_result.h"
#include "core/company/error.h"
#include "core/util/record.h"

namespace {

using namespace quillo_core::company;
using quillo_core::util::json;

// The first item fills both optional members, the second leaves both empty. The validation cases
// lean on this shape: items[1] must be valid because it is copied to pad the list, and warnings
// must not be empty because warnings[0] is overwritten.
BrandLoomResult result() {
  return {"org-1",
          "pricing tiers",
          {{"i1", "Pricing", "Three tiers.", "https://acme.example/pricing", "2026-01-02"},
           {"i2", "Plans", "", std::nullopt, std::nullopt}},
          {"partial index"}};
}

TEST(BrandLoomResult, ReadsTheReplyAndWritesSortedKeys) {
  // The struct has no member for extra or score, yet the reply equals the fixture, so unknown keys
  // are ignored. The second item has no updated_at, which reads as empty.
  const json reply = json::parse(R"({"organization_id":"org-1","query":"pricing tiers","extra":{"a":[1]},
    "items":[{"id":"i1","title":"Pricing","text":"Three tiers.","source_url":"https://acme.example/pricing","updated_at":"2026-01-02","score":0.9},
             {"id":"i2","title":"Plans","text":"","source_url":null}],
    "warnings":["partial index"]})");
  EXPECT_EQ(result_from_json(reply), result());
  EXPECT_EQ(result_from_json(to_json(result())), result());
  // The 95 characters end right after the title key, far enough to show id, source_url, text and
  // title in alphabetical order.
  EXPECT_EQ(quillo_core::util::dump(to_json(result())).substr(0, 95),
            R"({"items":[{"id":"i1","source_url":"https://acme.example/pricing","text":"Three tiers.","title":)");

  // Read from the reply's text, a repeated key anywhere in the records is refused.
  EXPECT_EQ(quillo_core::util::read_record_text(reply.dump(), read_result), result());
  // The second text repeats id inside an item, so checking the outermost object alone would not be
  // enough.
  for (const char* repeated : {R"({"organization_id":"org-1","query":"q","query":"q","items":[]})",
                               R"({"organization_id":"org-1","query":"q","items":[{"id":"a","id":"b","title":"","text":""}]})"}) {
    EXPECT_THROW(quillo_core::util::read_record_text(repeated, read_result), quillo_core::util::RecordError)
        << repeated;
  }
  // A missing source_url and a null one are the same item, written back with null.
  json missing = reply;
  missing["items"][1].erase("source_url");
  EXPECT_EQ(result_from_json(missing), result());
  EXPECT_EQ(to_json(result())["items"][1]["source_url"], json(nullptr));

  json no_warnings = reply;
  no_warnings.erase("warnings");
  EXPECT_TRUE(result_from_json(no_warnings).warnings.empty());
  // Warnings may be missing but not null, and updated_at may be missing but not a number.
  for (auto broken : std::vector<std::function<void(json&)>>{
           [](json& j) { j["warnings"] = nullptr; },
           [](json& j) { j.erase("query"); },
           [](json& j) { j["items"] = nullptr; },
           [](json& j) { j["items"][0]["title"] = nullptr; },
           [](json& j) { j["items"][1]["updated_at"] = 3; },
       }) {
    json j = reply;
    broken(j);
    EXPECT_THROW(result_from_json(j), quillo_core::util::RecordError) << j.dump();
  }
}

// 1000 characters pass at 3000 bytes and 1001 fail, so characters are counted, not bytes. The
// third query has 1004 but passes, so trimming comes before counting. It also comes before the
// control check: U+0085 is accepted at the edge, while a tab or U+009F inside the text is refused.
TEST(BrandLoomResult, SearchQueryIsTrimmedAndCountedInCharacters) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += euro;
  struct Case {
    std::string query;
    std::optional<std::string> trimmed;
  } cases[] = {
      {thousand, thousand},
      {thousand + euro, std::nullopt},
      {"\xE3\x80\x80 " + thousand + "\t\xC2\x85", thousand},  // U+3000, U+0085 trimmed
      {" \t ", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\xC2\x9F" "b", std::nullopt},  // C1 control
      {" a b ", "a b"},
  };
  for (const auto& c : cases) {
    auto got = search_query(c.query);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.trimmed) << c.query.size();
    if (!got) {
      EXPECT_EQ(got.error, kInvalidQuery);
    }
  }
}

TEST(BrandLoomResult, ValidateResultChecksEchoSizesAndSources) {
  struct Case {
    std::function<void(BrandLoomResult&)> change;
    std::optional<std::string_view> error;
  };
  const std::vector<Case> cases = {
      {[](BrandLoomResult&) {}, std::nullopt},
      {[](BrandLoomResult& r) { r.organization_id = "ORG-1"; }, kInvalidResult},
      {[](BrandLoomResult& r) { r.query = "pricing tiers "; }, kInvalidResult},
      {[](BrandLoomResult& r) { r.items.resize(12, r.items[1]); }, std::nullopt},
      {[](BrandLoomResult& r) { r.items.resize(13, r.items[1]); }, kInvalidResult},
      {[](BrandLoomResult& r) { r.warnings.resize(8); }, std::nullopt},
      {[](BrandLoomResult& r) { r.warnings.resize(9); }, kInvalidResult},
      {[](BrandLoomResult& r) { r.items[0].id = std::string(257, 'i'); }, kInvalidSource},
      {[](BrandLoomResult& r) { r.items[0].title = std::string(512, 't'); }, std::nullopt},
      {[](BrandLoomResult& r) { r.items[0].text = std::string(8000, 't'); }, std::nullopt},
      {[](BrandLoomResult& r) { r.items[0].text = std::string(8001, 't'); }, kInvalidSource},
      {[](BrandLoomResult& r) { r.items[0].source_url = "http://x"; }, std::nullopt},
      {[](BrandLoomResult& r) { r.items[0].source_url = "HTTPS://x"; }, kInvalidSource},
      {[](BrandLoomResult& r) { r.items[0].source_url = "ftp://x"; }, kInvalidSource},
      {[](BrandLoomResult& r) { r.items[0].source_url = ""; }, kInvalidSource},
      {[](BrandLoomResult& r) { r.items[0].source_url = "https://" + std::string(2040, 'a'); }, std::nullopt},
      {[](BrandLoomResult& r) { r.items[0].source_url = "https://" + std::string(2041, 'a'); }, kInvalidSource},
      {[](BrandLoomResult& r) { r.items[0].source_url = "acme.example/pricing"; }, kInvalidSource},
      {[](BrandLoomResult& r) { r.items[1].updated_at = std::string(81, '1'); }, kInvalidSource},
      {[](BrandLoomResult& r) { r.warnings[0] = std::string(1024, 'w'); }, std::nullopt},
      {[](BrandLoomResult& r) { r.warnings[0] = std::string(1025, 'w'); }, kInvalidWarnings},
      {[](BrandLoomResult& r) {
         r.items.clear();
         r.warnings.clear();
       },
       std::nullopt},
      // The first failing step decides.
      {[](BrandLoomResult& r) {
         // Both the warning and the source are bad, and the source's error is expected, so items
         // are checked before warnings.
         r.warnings[0] = std::string(1025, 'w');
         r.items[0].source_url = "ftp://x";
       },
       kInvalidSource},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    BrandLoomResult r = result();
    cases[i].change(r);
    std::optional<std::string> got;
    try {
      validate_result(r, "org-1", "pricing tiers");
    } catch (const BrandLoomError& e) {
      // The exception's text is the error code itself; got stays empty when nothing is thrown.
      got = e.what();
    }
    EXPECT_EQ(got, cases[i].error ? std::optional<std::string>(*cases[i].error) : std::nullopt) << i;
  }
}

}  // namespace

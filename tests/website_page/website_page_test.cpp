// The website page record and its elements: reading both forms, byte-stable
// writing, and the validation every page passes before it is kept.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/util/json.h"
#include "core/util/record.h"
#include "core/website/page.h"

namespace {

using namespace quillo_core::website;
using quillo_core::util::dump;
using quillo_core::util::json;
using quillo_core::util::read_record_text;
using quillo_core::util::read_record_value;
using quillo_core::util::record_text;
using quillo_core::util::RecordError;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kHtml = "<html><body><h1>Hi</h1><section><p>x</p></section></body></html>";

// A page using every field, which passes validation.
WebsitePage full_page() {
  // The fields depend on one another: source_hash has to be set before the section frame and the
  // suggestion, which copy it, and the revisions of the frame and the undo may not exceed
  // draft_revision, which is 4. The tests start from this page and break one rule at a time, so a
  // change here can affect many cases.
  WebsitePage p;
  quillo_core::website_assets::WebsiteDesignPackage design;
  design.captured_at = 5;
  design.stylesheets.push_back({"https://example.com/a.css", "body{color:red}"});
  p.design = design;
  // The site and organisation ids, "s1" and "org-1", appear again in the brand context below,
  // which validation refuses when there is no binding.
  p.remote = quillo_core::orvane::QuilloRemoteBinding{"https://orvane.example", "conn-1", "org-1", "s1", "p1", "rev-1"};
  p.brand_context = quillo_core::orvane::QuilloBrandContext{
      "s1", "org-1", "ctx-1", 1, {{"i1", "Voice", "Plain words", std::nullopt, 7}}, {"No pricing"}};
  p.id = kId;
  p.url = "https://example.com/";
  p.title = "Caf\xC3\xA9 \"home\"\n";
  p.doc_id = std::string(".quillo/websites/") + kId + ".html";
  p.original_html = kHtml;
  p.draft_source_html = kHtml;
  p.source_hash = source_hash(kHtml);
  p.draft_html = "<html><body><h1>Hello</h1></body></html>";
  p.draft_revision = 4;
  p.section_frames.push_back({"frame-1", kId, p.source_hash, 4, {1}, "<section><p>x</p></section>", "section"});
  p.section_undo = WebsiteSectionUndo{"<html></html>", 4};
  p.targets.push_back({"wt-0", "h1", {0}, "Hi", "Hi"});
  p.suggestions.push_back({"s-1", kId, "content", "wt-0", p.source_hash, 3, "Hi", "Hello", "warmer", "pending"});
  // Put in with "seo-geo" first, while the written record has "content" first.
  p.frames = {{"seo-geo", "frame-3"}, {"content", "frame-2"}};
  p.warnings = {"Scripts were removed."};
  p.created_at = 1;
  p.updated_at = 2;
  return p;
}

// The position of each key is its index in the array form of a page, 21 in all. Index 11 is
// section_undo and index 15 is targets, which the first test uses directly, so adding or moving a
// key shifts those numbers.
constexpr const char* kPageKeys[] = {
    "design",         "remote",         "brand_context", "schema_version", "id",          "url",       "title",
    "doc_id",         "original_html",  "draft_source_html", "section_frames", "section_undo", "source_hash",
    "draft_html",     "draft_revision", "targets",       "suggestions",    "frames",      "warnings",  "created_at",
    "updated_at"};

WebsitePage from_text(const std::string& text) { return read_record_text(text, read_page); }

// Takes one page through every route: object or array, from text or from an already parsed value.
// The written bytes must be the same each time, since callers can then compare or hash records by
// their text.
TEST(WebsitePageRecord, BothFormsReadToTheSameBytesAndBack) {
  const WebsitePage page = full_page();
  const std::string bytes = record_text(write_page(page));
  json object = json::parse(bytes);

  json array = json::array();
  // A key missing from the object becomes null, so the values after it keep their positions.
  for (const char* key : kPageKeys) array.push_back(object.contains(key) ? object[key] : json(nullptr));
  // Elements may take the array form too.
  array[15][0] = json::array({"wt-0", "h1", json::array({0u}), "Hi", "Hi"});
  array[11] = json::array({"<html></html>", 4u});

  // The first check compares the pages themselves; the three after it compare the bytes written
  // again, which also catches a change of order or number format.
  EXPECT_EQ(from_text(bytes), page);
  EXPECT_EQ(record_text(write_page(from_text(dump(array)))), bytes);
  EXPECT_EQ(record_text(write_page(read_record_value(array, read_page))), bytes);
  EXPECT_EQ(record_text(write_page(read_record_value(object, read_page))), bytes);

  // Here the missing hash is written as null, unlike the optional fields of a page, which are left
  // out when absent.
  PendingStructure pending{"abc", std::nullopt, page};
  std::string pending_bytes = record_text(write_pending(pending));
  EXPECT_TRUE(pending_bytes.starts_with(R"({"before_record_hash":"abc","before_draft_hash":null,"page":{)"));
  EXPECT_EQ(read_record_text(pending_bytes, read_pending), pending);
  // The forms may be mixed: the outer record is an array while the page inside it is an object.
  json pending_array = json::array({"abc", "def", json::parse(bytes)});
  EXPECT_EQ(read_record_value(pending_array, read_pending).before_draft_hash, "def");

  // The é is written as its UTF-8 bytes, while the quotes and the newline are escaped. In the raw
  // string below, \n is therefore a backslash and an n, as in the record.
  EXPECT_EQ(record_text(write_summary(summary_of(page))),
            std::string(R"({"id":")") + kId + R"(","url":"https://example.com/","title":"Café \"home\"\n","doc_id":".quillo/websites/)" +
                kId + R"(.html","draft_revision":4,"updated_at":2})");
}

// Optional fields without a value and an empty section_frames leave no key behind, so a page
// without them gives the same bytes however it was built.
TEST(WebsitePageRecord, WritingLeavesOutAbsentAndEmptyAndSortsFrames) {
  WebsitePage page = full_page();
  page.design.reset();
  page.remote.reset();
  page.brand_context.reset();
  page.draft_source_html.reset();
  page.section_frames.clear();
  page.section_undo.reset();
  std::string bytes = record_text(write_page(page));
  // The three keys that come before schema_version are gone, which makes it the first one.
  EXPECT_TRUE(bytes.starts_with(R"({"schema_version":1,"id":)")) << bytes;
  for (const char* gone : {"design", "remote", "brand_context", "draft_source_html", "section_frames", "section_undo"}) {
    // The quotes around the name limit the search to a whole key, so the same letters inside
    // running text do not count.
    EXPECT_EQ(bytes.find(std::string("\"") + gone + "\""), std::string::npos) << gone;
  }
  EXPECT_NE(bytes.find(R"("frames":{"content":"frame-2","seo-geo":"frame-3"})"), std::string::npos) << bytes;

  // Read with "seo-geo" first, an empty section_frames and a null structural source.
  json object = json::parse(bytes);
  // An empty list and a null are put in where the writer would write nothing. Both have to read as
  // absent and vanish again on writing.
  object["section_frames"] = json::array();
  object["draft_source_html"] = nullptr;
  std::string text = dump(object);
  const std::string sorted = R"("frames":{"content":"frame-2","seo-geo":"frame-3"})";
  // The order is swapped in the text itself, so the reader really meets "seo-geo" first. The
  // search depends on dump giving exactly the spacing used in sorted.
  text.replace(text.find(sorted), sorted.size(), R"("frames":{"seo-geo":"frame-3","content":"frame-2"})");
  EXPECT_EQ(record_text(write_page(from_text(text))), bytes);
}

TEST(WebsitePageRecord, ReaderTable) {
  const std::string base = record_text(write_page(full_page()));
  // For changes that a parsed value can hold. Each call parses base again, so no edit carries over
  // to the next case.
  auto edited = [&](const std::function<void(json&)>& edit) {
    json v = json::parse(base);
    edit(v);
    return dump(v);
  };
  // For what a parsed value cannot hold, such as a repeated key, or where the exact number text
  // matters. Only the first match is replaced, and std::string::replace throws if the text is not
  // found, so a changed field order or value in full_page can break these cases.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Reading only settles shape and number ranges. A schema_version of 256 is too large for its
  // field and fails here, while 2 reads and is left for validation to refuse. Null is accepted for
  // the optional section_undo but not for the list section_frames.
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the reader's text; nullptr when the page reads
  } cases[] = {
      {"missing targets", edited([](json& v) { v.erase("targets"); }), "missing key \"targets\""},
      {"extra key in a target", edited([](json& v) { v["targets"][0]["note"] = "x"; }),
       "undeclared key \"note\" (accepted: id, tag, source_path, original_text, original_html) at /targets/0"},
      {"misspelt page key", edited([](json& v) { v["titel"] = "x"; }),
       "undeclared key \"titel\" (accepted: design, remote, brand_context, schema_version,"},
      {"target of 4 values", edited([](json& v) { v["targets"][0] = json::array({"a", "h1", {0}, "t"}); }),
       "expected struct WebsiteTarget with 5 elements at /targets/0"},
      {"target of 6 values", edited([](json& v) { v["targets"][0] = json::array({"a", "h1", {0}, "t", "h", "x"}); }),
       "struct WebsiteTarget with 5 elements"},
      {"target of another kind", edited([](json& v) { v["targets"][0] = 3; }), "expected struct WebsiteTarget at"},
      {"suggestion of another kind", edited([](json& v) { v["suggestions"][0] = "s"; }),
       "expected struct WebsiteSuggestion at"},
      {"short suggestion", edited([](json& v) { v["suggestions"][0] = json::array({1}); }),
       "struct WebsiteSuggestion with 10 elements"},
      {"short section frame", edited([](json& v) { v["section_frames"][0] = json::array(); }),
       "struct WebsiteSectionFrame with 7 elements"},
      {"undo of another kind", edited([](json& v) { v["section_undo"] = true; }), "expected struct WebsiteSectionUndo"},
      {"page of another kind", "[1,2]", "struct WebsitePage with 21 elements"},
      {"page not a record", "7", "expected struct WebsitePage"},
      {"path element 2^32", edited([](json& v) { v["targets"][0]["source_path"] = json::parse("[4294967296]"); }),
       "out of range"},
      {"path element -1", replaced(R"("source_path":[0])", R"("source_path":[-1])"), "unsigned"},
      {"path element 1.5", replaced(R"("source_path":[0])", R"("source_path":[1.5])"), "unsigned"},
      {"base_revision 2^53 + 1", replaced(R"("base_revision":3)", R"("base_revision":9007199254740993)"), nullptr},
      {"null section_frames", edited([](json& v) { v["section_frames"] = nullptr; }), "null"},
      {"null section_undo", edited([](json& v) { v["section_undo"] = nullptr; }), nullptr},
      {"schema_version 256", edited([](json& v) { v["schema_version"] = 256; }), "out of range"},
      {"schema_version 2", edited([](json& v) { v["schema_version"] = 2; }), nullptr},
      {"repeated title", replaced(R"("title":)", R"("title":"x","title":)"), "repeated key"},
      {"repeated key in a target", replaced(R"("tag":"h1")", R"("tag":"h1","tag":"p")"), "repeated key at /targets/0"},
      {"bad remote", edited([](json& v) { v["remote"].erase("origin"); }), "missing key \"origin\""},
      {"frame value not text", edited([](json& v) { v["frames"]["content"] = 1; }), "expected a string"},
  };
  for (const Case& c : cases) {
    // Handled first, because passing a null pointer to find below would be undefined behaviour.
    if (c.error == nullptr) {
      EXPECT_NO_THROW(from_text(c.text)) << c.name;
      continue;
    }
    try {
      from_text(c.text);
      // Reached only if the reader accepted the text. An exception of a type other than
      // RecordError is not caught here and fails the test as well.
      ADD_FAILURE() << c.name << " read";
    } catch (const RecordError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
  }

  // A repeat inside frames keeps the last value.
  WebsitePage repeated = from_text(replaced(R"("content":"frame-2")", R"("content":"a","content":"b")"));
  EXPECT_EQ(repeated.frames.at("content"), "b");
  // An extra key is refused in the parsed command argument too.
  json argument = json::parse(base);
  argument["targets"][0]["note"] = "x";
  EXPECT_THROW(read_record_value(argument, read_page), RecordError);
}

// Only the lower-case form with hyphens is an id. Braces, a urn prefix, missing hyphens or a
// leading space fail, even where a general UUID parser might accept them. The all-zero UUID is
// valid, so the version digits are not checked.
TEST(WebsitePageIds, ValidIdAndSourceHash) {
  EXPECT_TRUE(valid_id(kId));
  EXPECT_TRUE(valid_id("00000000-0000-0000-0000-000000000000"));
  for (const char* bad : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                          "0f8fad5bd9cb469fa16570867728950e", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                          " 0f8fad5b-d9cb-469f-a165-70867728950e", ""}) {
    auto verdict = valid_id(bad);
    ASSERT_FALSE(verdict) << bad;
    EXPECT_EQ(verdict.error.text(), "Invalid website UUID");
  }
  // The published SHA-256 test value for "abc", in lower-case hex, which fixes both the algorithm
  // and the letter case of stored hashes.
  EXPECT_EQ(source_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

std::string verdict(const WebsitePage& page) {
  auto checked = validate(page);
  return checked ? std::string("ok") : checked.error.text();
}

// Frames are numbered from 1 because ids must differ. Base revision 0, empty html and an empty
// label are all valid, so the number of frames is the only thing that can fail: 50 pass and 51 do
// not.
WebsitePage with_frames(std::size_t n) {
  WebsitePage p = full_page();
  p.section_frames.clear();
  for (std::size_t i = 1; i <= n; ++i) {
    p.section_frames.push_back({"frame-" + std::to_string(i), kId, p.source_hash, 0, {0}, "", ""});
  }
  return p;
}

// Validation stops at the first broken rule, and several rules share one text. Cases with more
// than one fault therefore pin the order: design package, metadata, id, then schema and document
// path.
TEST(WebsitePageValidation, FirstFailedRuleInOrder) {
  using Edit = std::function<void(WebsitePage&)>;
  // Exactly at the html limit, so big passes and big + "a" is one byte over. It is built once
  // because several cases use it, and they capture it by reference.
  const std::string big(kMaxHtmlBytes, 'a');
  struct Case {
    const char* name;
    Edit edit;
    const char* expected;
  } cases[] = {
      {"the full page", [](WebsitePage&) {}, "ok"},
      {"a design error wins over every later rule",
       [](WebsitePage& p) {
         // Five faults at once, each of which some later rule would refuse. Only the text for the
         // design package may come back.
         p.design->version = 2;
         p.remote->origin = "ftp://x";
         p.id = "bad";
         p.draft_revision = kMaxRevision + 1;
         p.targets.clear();
       },
       "Invalid design package bounds"},
      {"metadata error before the id",
       [](WebsitePage& p) {
         // The binding in full_page uses https; plain http to a public host is not an accepted
         // origin.
         p.remote->origin = "http://example.com";
         p.id = "bad";
       },
       "Invalid Orvane origin"},
      {"brand context without a binding", [](WebsitePage& p) { p.remote.reset(); }, "Invalid selected brand context"},
      {"upper-case id before a bad doc_id",
       [](WebsitePage& p) {
         // Both fields are wrong, and the text about the UUID shows that the id is checked before
         // the path.
         p.id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
         p.doc_id = "x.htm";
       },
       "Invalid website UUID"},
      {"doc_id ending in .htm", [](WebsitePage& p) { p.doc_id.pop_back(); }, "Invalid website schema or document path"},
      {"schema_version 2", [](WebsitePage& p) { p.schema_version = 2; }, "Invalid website schema or document path"},
      {"original_html at 10 MiB",
       [&](WebsitePage& p) {
         // Html, hash, frames and suggestions have to change together: the hash must match the new
         // html, and the frame and the suggestion still carry the old hash, so they would fail as
         // belonging to another snapshot.
         p.original_html = big;
         p.source_hash = source_hash(big);
         p.section_frames.clear();
         p.suggestions.clear();
       },
       "ok"},
      {"original_html one byte over",
       [&](WebsitePage& p) {
         p.original_html = big + "a";
         // The hash is right, so size is the only fault this rule can find. The frames may stay,
         // because their rule comes later.
         p.source_hash = source_hash(p.original_html);
       },
       "Invalid source hash or oversized website"},
      {"draft_html one byte over", [&](WebsitePage& p) { p.draft_html = big + "a"; },
       "Invalid source hash or oversized website"},
      {"upper-case source hash",
       [](WebsitePage& p) {
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF. The digits stay as they are, so only the letters differ from the
         // valid hash.
         for (char& c : p.source_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "Invalid source hash or oversized website"},
      {"revision 2^53 - 1", [](WebsitePage& p) { p.draft_revision = kMaxRevision; }, "ok"},
      {"revision 2^53", [](WebsitePage& p) { p.draft_revision = kMaxRevision + 1; }, "Invalid revision"},
      {"structural source one byte over", [&](WebsitePage& p) { p.draft_source_html = big + "a"; },
       "Invalid website section metadata"},
      {"50 section frames", [](WebsitePage& p) { p = with_frames(50); }, "ok"},
      {"51 section frames", [](WebsitePage& p) { p = with_frames(51); }, "Invalid website section metadata"},
      {"repeated frame id", [](WebsitePage& p) { p.section_frames.push_back(p.section_frames[0]); },
       "Invalid website section metadata"},
      {"frame id frame-10", [](WebsitePage& p) { p.section_frames[0].frame_id = "frame-10"; }, "ok"},
      {"frame base at the page revision", [](WebsitePage& p) { p.section_frames[0].base_revision = 4; }, "ok"},
      {"frame base above the page revision", [](WebsitePage& p) { p.section_frames[0].base_revision = 5; },
       "Invalid website section metadata"},
      {"frame of another page", [](WebsitePage& p) { p.section_frames[0].page_id = "x"; },
       "Invalid website section metadata"},
      {"frame of another snapshot", [](WebsitePage& p) { p.section_frames[0].source_hash = "x"; },
       "Invalid website section metadata"},
      {"frame with an empty path", [](WebsitePage& p) { p.section_frames[0].source_path.clear(); },
       "Invalid website section metadata"},
      {"frame with 257 path elements", [](WebsitePage& p) { p.section_frames[0].source_path.assign(257, 0); },
       "Invalid website section metadata"},
      {"frame html at 200,000 bytes", [](WebsitePage& p) { p.section_frames[0].source_html.assign(200000, 'a'); },
       "ok"},
      {"frame html one byte over", [](WebsitePage& p) { p.section_frames[0].source_html.assign(200001, 'a'); },
       "Invalid website section metadata"},
      {"label of 160 characters in 320 bytes",
       [](WebsitePage& p) {
         // Each é takes two bytes, so 160 of them make 320 bytes. The page still passes, which
         // shows that the limit counts characters and not bytes.
         p.section_frames[0].label.clear();
         for (int i = 0; i < 160; ++i) p.section_frames[0].label += "\xC3\xA9";
       },
       "ok"},
      {"label of 161 characters", [](WebsitePage& p) { p.section_frames[0].label.assign(161, 'a'); },
       "Invalid website section metadata"},
      {"undo at the page revision", [](WebsitePage& p) { p.section_undo->applied_revision = 4; }, "ok"},
      {"undo above the page revision", [](WebsitePage& p) { p.section_undo->applied_revision = 5; },
       "Invalid website section metadata"},
      {"undo source one byte over", [&](WebsitePage& p) { p.section_undo->before_source_html = big + "a"; },
       "Invalid website section metadata"},
      {"target with an empty path", [](WebsitePage& p) { p.targets[0].source_path.clear(); }, "ok"},
      {"target with 257 path elements", [](WebsitePage& p) { p.targets[0].source_path.assign(257, 0); },
       "Invalid website targets"},
      {"target with an empty id", [](WebsitePage& p) { p.targets.push_back({"", "p", {}, "", ""}); },
       "Invalid website targets"},
      {"repeated target id", [](WebsitePage& p) { p.targets.push_back(p.targets[0]); }, "Invalid website targets"},
      {"frames key Content", [](WebsitePage& p) { p.frames["Content"] = "frame-9"; },
       "Invalid website suggestions or frames"},
      {"empty frames", [](WebsitePage& p) { p.frames.clear(); }, "ok"},
      {"suggestion with no targets", [](WebsitePage& p) { p.targets.clear(); }, "Invalid website suggestions or frames"},
      {"status Pending", [](WebsitePage& p) { p.suggestions[0].status = "Pending"; },
       "Invalid website suggestions or frames"},
      {"status applied", [](WebsitePage& p) { p.suggestions[0].status = "applied"; },
       "Invalid website suggestions or frames"},
      {"unknown skill", [](WebsitePage& p) { p.suggestions[0].skill = "tone"; },
       "Invalid website suggestions or frames"},
      {"suggestion of another page", [](WebsitePage& p) { p.suggestions[0].page_id = "x"; },
       "Invalid website suggestions or frames"},
      {"suggestion of another snapshot", [](WebsitePage& p) { p.suggestions[0].source_hash = "x"; },
       "Invalid website suggestions or frames"},
      {"suggestion base far above and a repeated id",
       [](WebsitePage& p) {
         // The largest unsigned 64-bit value. Frames and the undo are held to the page's revision,
         // but a suggestion's base revision is not, and suggestion ids may repeat where frame and
         // target ids may not.
         p.suggestions[0].base_revision = ~0ULL;
         p.suggestions.push_back(p.suggestions[0]);
       },
       "ok"},
  };
  for (const Case& c : cases) {
    // A new page for each case, since the edits change it in place and a fault left over would
    // hide the next one.
    WebsitePage page = full_page();
    c.edit(page);
    EXPECT_EQ(verdict(page), c.expected) << c.name;
  }
}

// The limit applies to the written record and not to a single field, so the url is used to fill it
// up to the last byte.
TEST(WebsitePageValidation, RecordOfExactly64MiBPasses) {
  WebsitePage page = full_page();
  // Emptied first so that the size measured below counts everything but the url's content. If that
  // came to 1,000 bytes, rest would be 67,108,864 - 1,000 = 67,107,864.
  page.url.clear();
  const std::size_t rest = kMaxRecordBytes - record_text(write_page(page)).size();
  // The letter a needs no escaping, so each one adds exactly one byte to the record. A quote or a
  // newline would add two and overshoot the limit.
  page.url.assign(rest, 'a');
  EXPECT_EQ(verdict(page), "ok");
  page.url += 'a';
  EXPECT_EQ(verdict(page), "Website record too large");
}

}  // namespace

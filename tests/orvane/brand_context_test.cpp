// The brand context and remote binding records, the reference address rule and the
// check a page record's metadata passes before it is kept.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/orvane/brand_context.h"
#include "core/util/record.h"

namespace {

using namespace quillo_core::orvane;
using quillo_core::util::json;
using quillo_core::util::read_record_text;
using quillo_core::util::read_record_value;
using quillo_core::util::record_text;
using quillo_core::util::RecordError;

// Timestamps in a context must stay below this value: 9,007,199,254,740,991 passes for both
// fetched_at and updated_at, and one more is refused. Above 2^53 a double can no longer hold every
// integer exactly.
constexpr std::uint64_t k2p53 = 9007199254740992ULL;

// The length limit is probed from both sides. The host prefix takes 20 bytes, so 4,076 letters
// make an address of 4,096 bytes, which passes, and one letter more is refused. The scheme may be
// in either letter case here, unlike in validate_origin.
TEST(SafeReferenceUrl, HttpOrHttpsWithAPlainAuthority) {
  const std::string host = "https://example.com/";
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {host + std::string(4096 - host.size(), 'a'), true},
      {host + std::string(4097 - host.size(), 'a'), false},
      {"HTTPS://h", true},
      {"Http://h:8080/a/b?c=d#e", true},
      {"https://[::1]/x", true},
      {"//h/x", false},
      {"mailto:a@b", false},
      {"ftp://h/x", false},
      {"https://u@h/", false},
      {"https:///x", false},
      {"https:x", false},
      {"https://h/a b", false},
      {"https://h\xC3\xA9.com/", false},
      {"", false},
  };
  // The two longest addresses share their first 40 bytes, so the failure message also prints the
  // size to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(safe_reference_url(c.url), c.ok) << c.url.substr(0, 40) << " " << c.url.size();
}

// The fields stand in the order origin, connection, organization, site, page, revision. "org-1"
// and "s1" have to equal the values in context(), because validate_metadata refuses a context
// whose site or organization differs from the binding's.
QuilloRemoteBinding binding() { return {"https://orvane.example", "conn-1", "org-1", "s1", "p1", "rev-1"}; }

// Here the site comes before the organization, the reverse of binding(). The single item carries
// both optional fields, source_url and updated_at, so that cases can replace or reset them.
QuilloBrandContext context() {
  return {"s1", "org-1", "ctx-1", 1, {{"i1", "Voice", "Plain words", "https://example.com/voice", 7}}, {"No pricing"}};
}

// The context with `n` items of distinct ids.
QuilloBrandContext with_items(std::size_t n) {
  // Starting from context() keeps the site and organization that match binding(), so the number of
  // items alone decides the result.
  QuilloBrandContext c = context();
  c.items.clear();
  // The ids run "i0", "i1" and so on, since a repeated id is refused. An empty label and an empty
  // text are allowed.
  for (std::size_t i = 0; i < n; ++i) c.items.push_back({"i" + std::to_string(i), "", "", std::nullopt, std::nullopt});
  return c;
}

// Reduces the outcome to a string, with "" for a valid pair, so that a table can hold either
// result in one column.
std::string checked(const std::optional<QuilloRemoteBinding>& b, const std::optional<QuilloBrandContext>& c) {
  auto valid = validate_metadata(b, c);
  return valid ? "" : valid.error;
}

// Records that break two rules at once show the order. A page id of ".." together with site "S1"
// gives the identifier error, so identifiers are checked before sites are compared. A repeated
// item ahead of an item with id "." gives the item error, so items are checked one after another.
TEST(ValidateMetadata, FirstFailureInItsOrder) {
  // The first name has no initializer, so it is the empty string that checked() returns for a
  // valid pair.
  const std::string ok, identifier = "Invalid Orvane identifier", selected = "Invalid selected brand context",
                        item = "Invalid selected brand item";
  using Change = std::function<void(QuilloRemoteBinding&, QuilloBrandContext&)>;
  struct Case {
    std::string name;
    Change change;
    std::string error;
  } cases[] = {
      {"as built", [](auto&, auto&) {}, ok},
      {"another valid origin", [](auto& b, auto&) { b.origin = "http://127.0.0.1:9"; }, ok},
      {"an origin with a path", [](auto& b, auto&) { b.origin = "https://orvane.example/"; }, "Invalid Orvane origin"},
      {"the binding's revision empty", [](auto& b, auto&) { b.source_revision = ""; }, identifier},
      {"the binding's page \"..\"", [](auto& b, auto& c) { b.page_id = ".."; c.site_id = "S1"; }, identifier},
      {"the context's revision \".\"", [](auto&, auto& c) { c.revision = "."; c.site_id = "S1"; }, identifier},
      {"another site", [](auto&, auto& c) { c.site_id = "S1"; }, selected},
      {"another organization", [](auto&, auto& c) { c.organization_id = "org-2"; }, selected},
      {"100 items", [](auto&, auto& c) { c = with_items(100); }, ok},
      {"101 items", [](auto&, auto& c) { c = with_items(101); }, selected},
      {"100 gaps", [](auto&, auto& c) { c.gaps.assign(100, "g"); }, ok},
      {"101 gaps", [](auto&, auto& c) { c.gaps.assign(101, "g"); }, selected},
      {"a gap of 4,096 bytes", [](auto&, auto& c) { c.gaps = {std::string(4096, 'g')}; }, ok},
      {"a gap of 4,097 bytes", [](auto&, auto& c) { c.gaps = {std::string(4097, 'g')}; }, selected},
      {"fetched_at 2^53 - 1", [](auto&, auto& c) { c.fetched_at = k2p53 - 1; }, ok},
      {"fetched_at 2^53", [](auto&, auto& c) { c.fetched_at = k2p53; }, selected},
      {"a label of 1,024 bytes", [](auto&, auto& c) { c.items[0].label = std::string(1024, 'l'); }, ok},
      {"a label of 1,025 bytes", [](auto&, auto& c) { c.items[0].label = std::string(1025, 'l'); }, item},
      {"a text of 32,768 bytes", [](auto&, auto& c) { c.items[0].text = std::string(32768, 't'); }, ok},
      {"a text of 32,769 bytes", [](auto&, auto& c) { c.items[0].text = std::string(32769, 't'); }, item},
      {"updated_at 2^53 - 1", [](auto&, auto& c) { c.items[0].updated_at = k2p53 - 1; }, ok},
      {"updated_at 2^53", [](auto&, auto& c) { c.items[0].updated_at = k2p53; }, item},
      {"no source_url or updated_at", [](auto&, auto& c) { c.items[0].source_url.reset(); c.items[0].updated_at.reset(); },
       ok},
      {"a source_url with user information", [](auto&, auto& c) { c.items[0].source_url = "https://u@h/"; }, item},
      {"a repeated item id", [](auto&, auto& c) { c.items.push_back(c.items[0]); }, item},
      {"an item id equal to the site id", [](auto&, auto& c) { c.items[0].id = "s1"; }, ok},
      // The identifier rule comes first for each item, even over a repeat.
      {"an item id \".\"", [](auto&, auto& c) { c.items[0].id = "."; c.items[0].label = std::string(2000, 'l'); },
       identifier},
      {"a repeat before a bad id", [](auto&, auto& c) { c.items.push_back(c.items[0]); c.items.push_back({".", "", "", std::nullopt, std::nullopt}); },
       item},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own new pair, so no change carries over to the next one.
    QuilloRemoteBinding b = binding();
    QuilloBrandContext k = context();
    c.change(b, k);
    EXPECT_EQ(checked(b, k), c.error);
  }

  // A binding alone passes; a context alone never does.
  EXPECT_EQ(checked(binding(), std::nullopt), ok);
  EXPECT_EQ(checked(std::nullopt, context()), selected);
  // With neither part present there is nothing to compare, and that passes too.
  EXPECT_EQ(checked(std::nullopt, std::nullopt), ok);
}

TEST(ValidateMetadata, TheWrittenContextIsAtMost256KiB) {
  // Nine items whose texts bring the written context to exactly 262,144 bytes.
  QuilloBrandContext c = with_items(9);
  // Counts the bytes still to fill. With empty texts the written context takes 405 bytes, which
  // leaves 261,739: seven texts of 32,768 bytes, then 32,363 in the eighth, and the ninth stays
  // empty.
  std::size_t missing = kMaxBrandContextBytes - record_text(write_brand_context(c)).size();
  for (auto& item : c.items) {
    // Capping each text at the item limit matters, because a longer one would fail as an invalid
    // item and the total size would not be what is tested.
    const std::size_t n = std::min(missing, kMaxItemTextBytes);
    item.text.assign(n, 't');
    missing -= n;
  }
  ASSERT_EQ(missing, 0u);
  // Each added letter is written as one byte, so the fill must land exactly on the limit. Without
  // this check the next expectation could pass on a smaller context.
  ASSERT_EQ(record_text(write_brand_context(c)).size(), kMaxBrandContextBytes);
  EXPECT_EQ(checked(binding(), c), "");

  // One byte more, 262,145 in all, is the smallest context over the limit.
  c.items[0].label = "l";
  EXPECT_EQ(checked(binding(), c), "Selected brand context too large");

  // Escapes count as written: a quotation mark takes two bytes.
  c.items[0].label = "";
  // The text keeps its length in memory, but its last character is now written as a backslash and
  // a quotation mark, which again makes 262,145 bytes.
  c.items[0].text.back() = '"';
  EXPECT_EQ(checked(binding(), c), "Selected brand context too large");
}

// Reads `text` as a brand context, both as text and as a parsed value, and writes
// it back; "refused" when either read refuses it.
std::string reread(const std::string& text) {
  try {
    // The text reader runs first, so whatever it refuses never reaches json::parse, whose own
    // exceptions are not caught here.
    auto from_text = read_record_text(text, read_brand_context);
    auto parsed = json::parse(text);
    auto from_value = read_record_value(parsed, read_brand_context);
    EXPECT_EQ(from_text, from_value) << text;
    return record_text(write_brand_context(from_text));
  } catch (const RecordError&) {
    return "refused";
  }
}

// A record may come as an object or as an array of its fields in declared order. The array must
// have every place filled, with null for an absent optional, and writing gives the object form
// back without the absent keys.
TEST(BrandContextRecords, RefuseWhatTheyDoNotDeclareAndReadTheArrayForm) {
  // The braces are left off so that each case can finish the object in its own way.
  const std::string head = R"("site_id":"s1","organization_id":"o","revision":"r","fetched_at":3)";
  const std::string item = R"({"id":"i","label":"L","text":"T"})";
  struct Case {
    std::string name, text, written;
  } cases[] = {
      {"an object", "{" + head + R"(,"items":[)" + item + R"(],"gaps":["g"]})",
       "{" + head + R"(,"items":[)" + item + R"(],"gaps":["g"]})"},
      {"an item of five with two nulls", "{" + head + R"(,"items":[["i","L","T",null,null]],"gaps":[]})",
       "{" + head + R"(,"items":[)" + item + R"(],"gaps":[]})"},
      {"an item of five with both optionals", "{" + head + R"(,"items":[["i","L","T","https://h",9]],"gaps":[]})",
       "{" + head + R"(,"items":[{"id":"i","label":"L","text":"T","source_url":"https://h","updated_at":9}],"gaps":[]})"},
      {"the context as an array", R"(["s1","o","r",3,[],[]])", "{" + head + R"(,"items":[],"gaps":[]})"},
      {"an item of four", "{" + head + R"(,"items":[["i","L","T",null]],"gaps":[]})", "refused"},
      {"an item of six", "{" + head + R"(,"items":[["i","L","T",null,null,null]],"gaps":[]})", "refused"},
      {"an extra key at the top", "{" + head + R"(,"items":[],"gaps":[],"x":1})", "refused"},
      {"an extra key in an item", "{" + head + R"(,"items":[{"id":"i","label":"L","text":"T","x":null}],"gaps":[]})",
       "refused"},
      {"a missing gap list", "{" + head + R"(,"items":[]})", "refused"},
      {"fetched_at as text", R"({"site_id":"s1","organization_id":"o","revision":"r","fetched_at":"3","items":[],"gaps":[]})",
       "refused"},
      {"updated_at 1e3", "{" + head + R"(,"items":[{"id":"i","label":"L","text":"T","updated_at":1e3}],"gaps":[]})",
       "refused"},
      {"a string", R"("s1")", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.text), c.written) << c.name;

  // A repeated key can only be seen in text.
  EXPECT_THROW(read_record_text("{" + head + R"(,"revision":"r","items":[],"gaps":[]})", read_brand_context),
               RecordError);

  const std::string bound =
      R"({"origin":"https://o.example","connection_id":"c","organization_id":"o","site_id":"s","page_id":"p",)"
      R"("source_revision":"r"})";
  // Six strings in declared order are read as a binding and written back with their keys.
  EXPECT_EQ(record_text(write_remote_binding(read_record_text(R"(["https://o.example","c","o","s","p","r"])",
                                                              read_remote_binding))),
            bound);
  EXPECT_EQ(record_text(write_remote_binding(read_record_value(json::parse(bound), read_remote_binding))), bound);
  // One field short of six: an array is not padded with defaults.
  EXPECT_THROW(read_record_text(R"(["https://o.example","c","o","s","p"])", read_remote_binding), RecordError);
  EXPECT_THROW(read_record_value(json{{"origin", "x"}}, read_remote_binding), RecordError);
}

}  // namespace

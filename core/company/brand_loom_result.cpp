/*
 * Prepares the text of a Brand Loom search, reads the reply into a BrandLoomResult and decides
 * whether that result is acceptable. Reading checks presence and JSON types, while sizes, the
 * echoed query and source addresses wait for validate_result, so a caller must run it after
 * reading. The echo is compared without trimming, so the query given there must be the text that
 * was sent, such as the one search_query returned.
 */
#include "core/company/brand_loom_result.h"

#include <algorithm>

#include "core/company/error.h"
#include "core/util/record.h"
#include "core/util/unicode.h"

namespace quillo_core::company {

using util::json;

namespace {

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

bool item_fits(const BrandLoomItem& item) {
  if (item.id.size() > kMaxItemId || item.title.size() > kMaxItemTitle || item.text.size() > kMaxItemText) return false;
  if (item.source_url) {
    const std::string& url = *item.source_url;
    if (url.size() > kMaxItemSourceUrl || !(url.starts_with("https://") || url.starts_with("http://"))) return false;
  }
  return !item.updated_at || item.updated_at->size() <= kMaxItemUpdatedAt;
}

constexpr std::string_view kResultFields[] = {"organization_id", "query", "items", "warnings"};
constexpr util::RecordRules kResultRules{kResultFields, util::UnknownKeys::Ignore, util::RecordForm::Object};
constexpr std::string_view kItemFields[] = {"id", "title", "text", "source_url", "updated_at"};
constexpr util::RecordRules kItemRules{kItemFields, util::UnknownKeys::Ignore, util::RecordForm::Object};

BrandLoomItem read_item(const util::RecordNode& node) {
  util::RecordReader f(node, kItemRules);
  // The values fill BrandLoomItem by position. Several neighbours share a type, so a swapped pair
  // would compile and silently exchange fields.
  return {f.text("id"), f.text("title"), f.text("text"), f.optional_text("source_url"), f.optional_text("updated_at")};
}

}  // namespace

json to_json(const BrandLoomResult& r) {
  // Starting from an array makes an empty list come out as [] rather than null.
  json items = json::array();
  for (const BrandLoomItem& i : r.items) {
    items.push_back({{"id", i.id},
                     {"source_url", optional_text(i.source_url)},
                     {"text", i.text},
                     {"title", i.title},
                     {"updated_at", optional_text(i.updated_at)}});
  }
  return {{"items", std::move(items)}, {"organization_id", r.organization_id}, {"query", r.query}, {"warnings", r.warnings}};
}

util::Outcome<std::string> search_query(std::string_view query) {
  // Trimming comes before counting, so three spaces give 0 characters and fail, and a tab at the
  // end is removed while one inside is refused as a control character. Code points are counted,
  // not bytes: 1000 two-byte characters pass at 2000 bytes.
  const std::string_view trimmed = util::trim_white_space(query);
  std::size_t chars = 0;
  bool control = false;
  util::for_each_char(trimmed, [&](char32_t c, std::string_view) {
    ++chars;
    control = control || util::is_control_char(c);
  });
  if (chars == 0 || chars > kMaxQueryChars || control) {
    return util::Outcome<std::string>::fail(util::Error(util::ErrorKind::Invalid, std::string(kInvalidQuery)));
  }
  return util::Outcome<std::string>::ok(std::string(trimmed));
}

BrandLoomResult read_result(const util::RecordNode& node) {
  util::RecordReader fields(node, kResultRules);
  BrandLoomResult r;
  r.organization_id = fields.text("organization_id");
  r.query = fields.text("query");
  r.items = util::as_list(fields.field("items"), read_item);
  if (auto warnings = fields.field_if_present("warnings")) r.warnings = util::as_texts(*warnings);
  return r;
}

BrandLoomResult result_from_json(const json& value) { return util::read_record_value(value, read_result); }

void validate_result(const BrandLoomResult& result, std::string_view organization_id, std::string_view query) {
  // The list sizes are settled before the entries are walked, so 13 items with a bad address among
  // them give kInvalidResult, not kInvalidSource.
  if (result.organization_id != organization_id || result.query != query || result.items.size() > kMaxResultItems ||
      result.warnings.size() > kMaxResultWarnings) {
    throw BrandLoomError(std::string(kInvalidResult));
  }
  if (!std::all_of(result.items.begin(), result.items.end(), item_fits)) throw BrandLoomError(std::string(kInvalidSource));
  for (const std::string& w : result.warnings) {
    if (w.size() > kMaxWarning) throw BrandLoomError(std::string(kInvalidWarnings));
  }
}

}  // namespace quillo_core::company

/*
 * Converts a company search result to and from JSON and checks it against the search it answers.
 * Parsing covers only the shape; sizes, URL schemes and the match with the organization and query
 * are left to validate_result, so a parsed result has to pass through that before it is used.
 */
#include "core/brand_loom/result.h"

#include <algorithm>

#include "core/brand_loom/error.h"
#include "core/util/json_fields.h"

namespace quillo_core::brand_loom {

using util::json;
using Fields = util::JsonFields<json>;

namespace {

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Limits are in bytes and inclusive. A missing source URL or date passes.
bool item_fits(const BrandLoomItem& item) {
  if (item.id.size() > kMaxItemId || item.title.size() > kMaxItemTitle || item.text.size() > kMaxItemText) return false;
  if (item.source_url) {
    const std::string& url = *item.source_url;
    if (url.size() > kMaxItemSourceUrl || !(url.starts_with("https://") || url.starts_with("http://"))) return false;
  }
  return !item.updated_at || item.updated_at->size() <= kMaxItemUpdatedAt;
}

}  // namespace

json to_json(const BrandLoomResult& r) {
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

BrandLoomResult result_from_json(const json& value) {
  // Unlike the saved preference, a result may carry members not read here; they are ignored.
  Fields fields(value, "a Brand Loom result");
  BrandLoomResult r;
  r.organization_id = fields.text("organization_id");
  r.query = fields.text("query");
  for (const json& item : fields.array("items")) {
    Fields f(item, "a Brand Loom item");
    r.items.push_back({f.text("id"), f.text("title"), f.text("text"), f.optional_text("source_url"),
                       f.optional_text("updated_at")});
  }
  // A result without this member is accepted and simply has no warnings.
  if (value.contains("warnings")) {
    for (const json& w : fields.array("warnings")) r.warnings.push_back(Fields::as_text(w, "warnings"));
  }
  return r;
}

void validate_result(const BrandLoomResult& result, std::string_view organization_id, std::string_view query) {
  // The organization and query must equal the request's byte for byte, so an answer to another
  // search is refused. Testing the counts first also bounds the loops below.
  if (result.organization_id != organization_id || result.query != query || result.items.size() > kMaxResultItems ||
      result.warnings.size() > kMaxResultWarnings) {
    throw BrandLoomError(std::string(kInvalidResult));
  }
  if (!std::all_of(result.items.begin(), result.items.end(), item_fits)) throw BrandLoomError(std::string(kInvalidSource));
  for (const std::string& w : result.warnings) {
    if (w.size() > kMaxWarning) throw BrandLoomError(std::string(kInvalidWarnings));
  }
}

}  // namespace quillo_core::brand_loom

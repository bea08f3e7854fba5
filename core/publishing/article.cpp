/*
 * Turns an untyped JSON value into a checked article and writes an article back as a record.
 * Control enters at article, which decodes through read_article and then measures the typed
 * result; to_record serves both the size check and to_value. Decoding has to succeed before the
 * content is dereferenced, and each check returns at once, so their order decides which error a
 * caller sees.
 */
#include "core/publishing/article.h"

#include <string_view>

#include "core/publishing/decode.h"
#include "core/publishing/files.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace quillo_core::publishing {

namespace {

constexpr std::string_view kArticleFields[] = {"schema_version", "title",        "excerpt",     "body_html",
                                               "author_id",      "slug",         "category_ids", "tag_ids",
                                               "template_id",    "featured_asset_id", "asset_ids"};
// A key outside kArticleFields is refused, so a new field has to enter the list, the reader and
// the writer together.
constexpr util::RecordRules kArticle{kArticleFields, util::UnknownKeys::Refuse, util::RecordForm::Object};

// Counts code points, not bytes: a title of 300 two-byte letters takes 600 bytes and still fits
// kArticleTitleChars.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  util::for_each_char(text, [&](char32_t, std::string_view) { ++count; });
  return count;
}

// An empty list passes, so an article needs no category or tag.
bool all_ids(const std::vector<std::string>& ids) {
  for (const std::string& each : ids) {
    if (!valid_id(each)) return false;
  }
  return true;
}

}  // namespace

ArticleContent read_article(const util::RecordNode& node) {
  util::RecordReader r(node, kArticle);
  // Members are filled by position, so these lines must keep the order of the struct; swapping
  // title and excerpt would still compile.
  return ArticleContent{r.number<std::uint8_t>("schema_version"),
                        r.text("title"),
                        r.text("excerpt"),
                        r.text("body_html"),
                        r.text("author_id"),
                        r.text("slug"),
                        r.texts("category_ids"),
                        r.texts("tag_ids"),
                        r.text("template_id"),
                        r.optional_text("featured_asset_id"),
                        r.texts("asset_ids")};
}

util::ordered_json to_record(const ArticleContent& article) {
  util::ordered_json out = util::ordered_json::object();
  out["schema_version"] = article.schema_version;
  out["title"] = article.title;
  out["excerpt"] = article.excerpt;
  out["body_html"] = article.body_html;
  out["author_id"] = article.author_id;
  out["slug"] = article.slug;
  out["category_ids"] = article.category_ids;
  out["tag_ids"] = article.tag_ids;
  out["template_id"] = article.template_id;
  out["featured_asset_id"] = util::or_null(article.featured_asset_id);
  out["asset_ids"] = article.asset_ids;
  return out;
}

util::json to_value(const ArticleContent& article) { return util::record_value(to_record(article)); }

Delivery<ArticleContent> article(const util::json& value) {
  using Checked = Delivery<ArticleContent>;
  // The bounds come first, so a hostile value is refused before anything is copied.
  auto decoded = decode(value, read_article);
  if (!decoded) return decoded;
  const ArticleContent& content = *decoded;

  // The chain stops at the first limit that fails, so the record is built and measured only once
  // the version and both text lengths have passed.
  const bool within_limits =
      content.schema_version == 1 && characters(content.title) <= kArticleTitleChars &&
      characters(content.excerpt) <= kArticleExcerptChars &&
      // Its texts passed the bounds as UTF-8, so the record can always be written.
      util::dump_length(to_record(content)) <= kArticleRecordBytes && content.asset_ids.size() <= kArticleAssets &&
      content.category_ids.size() <= kArticleCategories && content.tag_ids.size() <= kArticleTags;
  if (!within_limits) return Checked::fail(failure(kArticleOverLimits));

  if (!valid_id(content.author_id) || !valid_id(content.template_id) || !all_ids(content.category_ids) ||
      !all_ids(content.tag_ids)) {
    return Checked::fail(failure(kInvalidResourceId));
  }
  for (const std::string& asset : content.asset_ids) {
    if (!util::parse_uuid(asset)) return Checked::fail(failure(kInvalidOrOversizedResponse));
  }
  return decoded;
}

}  // namespace quillo_core::publishing

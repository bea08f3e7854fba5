#pragma once
// The article a delivery carries to the company site. It travels both ways: the
// front end sends it as the content of a new draft or a revision, and the service
// returns it in every draft revision. `article` is the one gate for both directions,
// run on a request's content before anything is sent and on every returned revision.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/publishing/errors.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

// The limits `article` holds an article to. Characters are Unicode code points.
inline constexpr std::size_t kArticleTitleChars = 300;
inline constexpr std::size_t kArticleExcerptChars = 5000;
inline constexpr std::size_t kArticleRecordBytes = 1024 * 1024;  // its compact text
inline constexpr std::size_t kArticleAssets = 30;
inline constexpr std::size_t kArticleCategories = 100;
inline constexpr std::size_t kArticleTags = 100;

struct ArticleContent {
  std::uint8_t schema_version = 1;
  std::string title;
  std::string excerpt;
  std::string body_html;
  std::string author_id;  // one of the target's authors
  std::string slug;       // may be empty
  std::vector<std::string> category_ids;
  std::vector<std::string> tag_ids;
  std::string template_id;
  std::optional<std::string> featured_asset_id;  // not checked here
  std::vector<std::string> asset_ids;            // uploaded images the body uses, UUIDs

  friend bool operator==(const ArticleContent&, const ArticleContent&) = default;
};

// The record reader: every key but featured_asset_id required (featured_asset_id
// missing or null is none), no other key, schema_version a JSON integer of 0 to 255.
// Throws util::RecordError.
ArticleContent read_article(const util::RecordNode& node);

// The eleven keys in declared order, featured_asset_id null when absent.
util::ordered_json to_record(const ArticleContent& article);
// The same keys as a generic value (ascending keys), for request bodies and replies.
util::json to_value(const ArticleContent& article);

// The checked article in `value`, unchanged (nothing trimmed or normalised), or the
// first failure of, in this order: the answer bounds, the record's decoding (both
// kInvalidOrOversizedResponse); schema_version 1, the title and excerpt lengths, the
// compact record at most 1 MiB, the asset, category and tag counts (kArticleOverLimits);
// author_id, template_id, each category and each tag a resource id
// (kInvalidResourceId); each asset id a UUID in any of its usual forms
// (kInvalidOrOversizedResponse). The same errors whichever way the value came.
Delivery<ArticleContent> article(const util::json& value);

}  // namespace quillo_core::publishing

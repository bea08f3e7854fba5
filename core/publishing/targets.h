#pragma once
// Where articles of one site land in the site's content system, as the service
// answers GET /api/quillo/v1/sites/{site}/article-target: the publication target
// the front end sends back with every delivery, the choices an article may name
// (authors, categories, tags, templates, reviewers) and what the destination
// supports. Read afresh by the target command and again before a draft is created.
//
// Every key is required. Decoded by `decode`, written for the front end with every
// key in declared order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/publishing/errors.h"
#include "core/publishing/transport.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

// The most entries of one choice list, and the longest choice label in bytes.
inline constexpr std::size_t kMaxTargetChoices = 1000;
inline constexpr std::size_t kMaxChoiceLabelBytes = 1024;

// One selectable option; `id` is what an article names, `label` what the user sees.
struct TargetChoice {
  std::string id;
  std::string label;

  friend bool operator==(const TargetChoice&, const TargetChoice&) = default;
};

struct ArticleTarget {
  std::string site_id;
  std::string organization_id;    // the site's owner
  std::string publish_target_id;  // sent back as the publishing context's target
  std::string label;
  std::vector<TargetChoice> authors;     // possible author_id values
  std::vector<TargetChoice> categories;  // possible category_ids
  std::vector<TargetChoice> tags;        // possible tag_ids
  std::vector<TargetChoice> templates;   // possible template_id values
  std::vector<TargetChoice> reviewers;   // people who may be asked to review
  std::string bridge_version;
  std::string template_revision;
  std::string render_version;
  bool preview_supported = false;
  bool guarded_write_supported = false;
  bool separate_reviewer_required = false;
  std::string policy_revision;

  friend bool operator==(const ArticleTarget&, const ArticleTarget&) = default;
};

// The request path of a site's target; `site_id` goes in verbatim, so callers pass
// a resource id.
std::string target_path(std::string_view site_id);

// Record readers (for decode); they throw util::RecordError.
TargetChoice read_choice(const util::RecordNode& node);
ArticleTarget read_target(const util::RecordNode& node);

// Accepts a decoded answer to the target of `site_id` under `identity`, the first
// failure deciding: the site and the identity's organization, byte for byte
// (kInvalidOrOversizedResponse); a resource-id publish_target_id
// (kInvalidResourceId); then each list in declared order: at most 1000 entries
// (kInvalidOrOversizedResponse), and for each entry in order a resource-id `id`
// (kInvalidResourceId) before a label of at most 1024 bytes
// (kInvalidOrOversizedResponse).
Delivery<void> check_target(const ArticleTarget& target, const PublishingIdentity& identity, std::string_view site_id);

util::ordered_json to_record(const TargetChoice& choice);
util::ordered_json to_record(const ArticleTarget& target);

}  // namespace quillo_core::publishing

#pragma once
// A site's stored search-optimisation audit, as the service hands it out, and the
// checks it passes before anyone sees it.
//
// Reading (the audit reply only): each of the six records refuses an undeclared
// key and a repeated key, may be given as an array of every field in declared
// order, and takes its kinds strictly (a score is any JSON number, the counts and
// fetched_at unsigned integers). The free-form members (`summary`, each entry of
// `evidence` and `source_signals`) are held as plain JSON values, in which a
// repeated key keeps its last value. Reading checks presence and kinds only.
//
// Writing: the command reply (`write_site_audit`, keys in declared order, every
// key, absent as null) and the JSON value form (`site_audit_value`, every object's
// keys in ascending byte order).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/orvane/request.h"
#include "core/util/json.h"
#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kAuditIdentityMismatch = "Orvane audit identity mismatch";
inline constexpr std::string_view kInvalidAudit =
    "Invalid or oversized Orvane audit. Open the full report in Orvane.";

// The limits an audit is held to.
inline constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991ULL;  // 2^53 - 1
inline constexpr std::size_t kMaxAuditWarnings = 100;
inline constexpr std::size_t kMaxAuditWarningBytes = 4096;
inline constexpr std::size_t kMaxAuditPages = 1000;
inline constexpr std::size_t kMaxAuditRecommendations = 5000;
inline constexpr std::size_t kMaxAuditTitleBytes = 32'768;
inline constexpr std::size_t kMaxRecommendationBytes = 262'144;
inline constexpr std::size_t kAuditReplyCap = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxAuditJsonDepth = 32;
inline constexpr std::size_t kAuditJsonBudget = 100'000;

struct QuilloAuditScores {
  std::optional<double> site;
  std::optional<double> seo;
  std::optional<double> geo;
  bool operator==(const QuilloAuditScores&) const = default;
};

struct QuilloAuditCounts {
  std::uint64_t total_pages = 0;
  std::uint64_t scanned_pages = 0;
  std::uint64_t completed_pages = 0;
  std::uint64_t failed_pages = 0;
  std::uint64_t total_recommendations = 0;
  bool operator==(const QuilloAuditCounts&) const = default;
};

struct QuilloAuditPage {
  std::string id;
  std::string url;
  std::string path;
  std::optional<std::string> title;
  std::string status;
  bool operator==(const QuilloAuditPage&) const = default;
};

struct QuilloAuditRecommendation {
  std::string id;
  std::optional<std::string> page_url;
  std::string page_path;
  std::string severity;
  std::string category;
  std::string title;
  std::string recommendation;
  std::optional<std::string> current_value;
  std::optional<std::string> suggested_value;
  std::vector<util::json> evidence;        // free-form
  std::vector<util::json> source_signals;  // free-form
  std::optional<std::string> impact;
  std::optional<std::string> effort;
  std::optional<std::string> confidence;
  std::string status;
  bool operator==(const QuilloAuditRecommendation&) const = default;
};

struct QuilloAuditReport {
  std::string id;
  std::string status;
  std::string website_url;
  std::string created_at;
  std::optional<std::string> completed_at;
  QuilloAuditScores scores;
  QuilloAuditCounts counts;
  util::json summary = util::json::object();  // free-form object
  std::vector<QuilloAuditPage> pages;
  std::vector<QuilloAuditRecommendation> recommendations;
  bool operator==(const QuilloAuditReport&) const = default;
};

struct QuilloSiteAudit {
  std::string site_id;
  std::string organization_id;
  std::uint64_t fetched_at = 0;  // milliseconds since the Unix epoch
  std::optional<QuilloAuditReport> audit;  // none when the site has no stored audit
  std::vector<std::string> warnings;
  bool operator==(const QuilloSiteAudit&) const = default;
};

QuilloSiteAudit read_site_audit(const util::RecordNode& node);

// The command reply form.
util::ordered_json write_site_audit(const QuilloSiteAudit& audit);
// The JSON value form.
util::json site_audit_value(const QuilloSiteAudit& audit);

// Screens a free-form value: no deeper than 32 levels (counting from `depth`), no
// more values than `budget` (shared by the whole walk and decreased in place, one
// unit per value visited), and no object key that, reduced to its ASCII letters and
// digits in lower case, reads as a credential's name (apikey, accesstoken,
// credentials, refreshtoken, clientsecret, authorization).
bool validate_json(const util::json& value, std::size_t depth, std::size_t& budget);

// The checks on an audit the service returned for `site_id` to a connection of
// `organization_id`, first failure deciding: the record's ids ("Invalid Orvane
// identifier"), that they are the ones asked for ("Orvane audit identity
// mismatch"), then every limit of the record and its report, the size of its
// compact value form (at most 4 MiB) and validate_json over that form ("Invalid
// or oversized Orvane audit. Open the full report in Orvane."); the report's,
// pages' and recommendations' ids fail with the identifier's text.
util::Outcome<void> validate_audit(const QuilloSiteAudit& audit, std::string_view site_id,
                                   std::string_view organization_id);

using SiteAuditReply = ServiceReply<QuilloSiteAudit, read_site_audit, kAuditReplyCap>;

}  // namespace quillo_core::orvane

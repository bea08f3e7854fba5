/*
 * Turns the service's audit reply into typed records, writes those records back as JSON, and
 * decides whether an audit may be used. read_site_audit descends through the private readers,
 * which look only at presence and kinds, so a record that was read is not yet a checked one.
 * validate_audit applies the limits: the record's ids, then check_report over the typed fields,
 * then validate_json over the JSON value form. That form is built by the writers, so a field left
 * out of a writer is neither measured nor screened. Nothing here keeps state between calls.
 */
#include "core/orvane/audit.h"

#include <cctype>
#include <cmath>
#include <unordered_set>

#include "core/orvane/brand_context.h"
#include "core/orvane/text_rules.h"

namespace quillo_core::orvane {

namespace {

// The order of each field table counts as much as its names: a record may arrive as a bare array,
// whose elements are matched to these positions.
constexpr std::string_view kAuditFields[] = {"site_id", "organization_id", "fetched_at", "audit", "warnings"};
constexpr std::string_view kReportFields[] = {"id",      "status", "website_url", "created_at", "completed_at",
                                              "scores",  "counts", "summary",     "pages",      "recommendations"};
// In array form, [90, null, 70] gives site 90, no seo score and geo 70.
constexpr std::string_view kScoreFields[] = {"site", "seo", "geo"};
constexpr std::string_view kCountFields[] = {"total_pages", "scanned_pages", "completed_pages", "failed_pages",
                                             "total_recommendations"};
constexpr std::string_view kPageFields[] = {"id", "url", "path", "title", "status"};
constexpr std::string_view kRecommendationFields[] = {
    "id",           "page_url",       "page_path", "severity", "category",   "title",  "recommendation",
    "current_value", "suggested_value", "evidence", "source_signals", "impact", "effort", "confidence",
    "status"};

// A missing or null score stays absent and does not become 0. Whole numbers are taken too, so 87
// reads as 87.0; the range is left to score_ok.
std::optional<double> score(const util::RecordReader& r, std::string_view key) {
  auto node = r.optional_field(key);
  if (!node) return std::nullopt;
  if (!node->value().is_number()) node->fail("expected a number");
  return node->value().get<double>();
}

QuilloAuditScores read_scores(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kScoreFields));
  return {score(r, "site"), score(r, "seo"), score(r, "geo")};
}

QuilloAuditCounts read_counts(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kCountFields));
  return {r.number<std::uint64_t>("total_pages"), r.number<std::uint64_t>("scanned_pages"),
          r.number<std::uint64_t>("completed_pages"), r.number<std::uint64_t>("failed_pages"),
          r.number<std::uint64_t>("total_recommendations")};
}

QuilloAuditPage read_page(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kPageFields));
  // The braces fill the struct by position. Neighbouring members are strings, so two swapped reads
  // would still compile and put the url where the path belongs.
  return {r.text("id"), r.text("url"), r.text("path"), r.optional_text("title"), r.text("status")};
}

std::vector<util::json> free_form_list(const util::RecordNode& node) { return util::as_list(node, util::as_any); }

QuilloAuditRecommendation read_recommendation(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kRecommendationFields));
  return {r.text("id"),
          r.optional_text("page_url"),
          r.text("page_path"),
          r.text("severity"),
          r.text("category"),
          r.text("title"),
          r.text("recommendation"),
          r.optional_text("current_value"),
          r.optional_text("suggested_value"),
          free_form_list(r.field("evidence")),
          free_form_list(r.field("source_signals")),
          r.optional_text("impact"),
          r.optional_text("effort"),
          r.optional_text("confidence"),
          r.text("status")};
}

QuilloAuditReport read_report(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kReportFields));
  // The summary must be an object, whereas an entry of evidence or source_signals may be any JSON
  // value.
  return {r.text("id"),
          r.text("status"),
          r.text("website_url"),
          r.text("created_at"),
          r.optional_text("completed_at"),
          read_scores(r.field("scores")),
          read_counts(r.field("counts")),
          util::as_object(r.field("summary")),
          util::as_list(r.field("pages"), read_page),
          util::as_list(r.field("recommendations"), read_recommendation)};
}

util::ordered_json held(const util::json& value) { return util::ordered_json(value); }

util::ordered_json held_list(const std::vector<util::json>& values) {
  // Started as an array so that an empty list is written as [] and not as null, which a
  // default-built value would be.
  util::ordered_json out = util::ordered_json::array();
  for (const util::json& value : values) out.push_back(held(value));
  return out;
}

util::ordered_json write_report(const QuilloAuditReport& report) {
  const QuilloAuditScores& s = report.scores;
  const QuilloAuditCounts& c = report.counts;
  util::ordered_json pages = util::ordered_json::array();
  for (const QuilloAuditPage& p : report.pages) {
    // A brace list made wholly of key and value pairs becomes an object. An absent title still
    // gets its key, so each written page has the same five keys.
    pages.push_back({{"id", p.id}, {"url", p.url}, {"path", p.path}, {"title", util::or_null(p.title)},
                     {"status", p.status}});
  }
  util::ordered_json recommendations = util::ordered_json::array();
  for (const QuilloAuditRecommendation& r : report.recommendations) {
    recommendations.push_back({{"id", r.id},
                               {"page_url", util::or_null(r.page_url)},
                               {"page_path", r.page_path},
                               {"severity", r.severity},
                               {"category", r.category},
                               {"title", r.title},
                               {"recommendation", r.recommendation},
                               {"current_value", util::or_null(r.current_value)},
                               {"suggested_value", util::or_null(r.suggested_value)},
                               {"evidence", held_list(r.evidence)},
                               {"source_signals", held_list(r.source_signals)},
                               {"impact", util::or_null(r.impact)},
                               {"effort", util::or_null(r.effort)},
                               {"confidence", util::or_null(r.confidence)},
                               {"status", r.status}});
  }
  return {{"id", report.id},
          {"status", report.status},
          {"website_url", report.website_url},
          {"created_at", report.created_at},
          {"completed_at", util::or_null(report.completed_at)},
          {"scores", {{"site", util::or_null(s.site)}, {"seo", util::or_null(s.seo)}, {"geo", util::or_null(s.geo)}}},
          {"counts",
           {{"total_pages", c.total_pages},
            {"scanned_pages", c.scanned_pages},
            {"completed_pages", c.completed_pages},
            {"failed_pages", c.failed_pages},
            {"total_recommendations", c.total_recommendations}}},
          {"summary", held(report.summary)},
          {"pages", std::move(pages)},
          {"recommendations", std::move(recommendations)}};
}

// 2^53 - 1 passes and 2^53 does not: beyond it a double can no longer tell neighbouring integers
// apart, so a JavaScript reader could see another count.
bool safe(std::uint64_t n) { return n <= kMaxSafeInteger; }
// An absent score passes. A present one may be 0 or 100 but not 100.5, and NaN and the infinities
// are refused.
bool score_ok(const std::optional<double>& s) { return !s || (std::isfinite(*s) && *s >= 0 && *s <= 100); }
bool optional_bounded(const std::optional<std::string>& text, std::size_t max) { return !text || bounded(*text, max); }

// The key of a credential, whatever its case and punctuation.
bool secret_key(std::string_view key) {
  std::string folded;
  for (char ch : key) {
    // isalnum and tolower are undefined for negative values other than EOF, hence the unsigned
    // byte. The 0x80 test drops non-ASCII bytes whatever the locale.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80 && std::isalnum(byte)) folded.push_back(static_cast<char>(std::tolower(byte)));
  }
  // The folded key has to equal a name as a whole: "Access-Token" and "ACCESS_TOKEN" both become
  // "accesstoken" and match.
  return folded == "apikey" || folded == "accesstoken" || folded == "credentials" || folded == "refreshtoken" ||
         folded == "clientsecret" || folded == "authorization";
}

// Identifier is kept apart from Invalid so that validate_audit can give a malformed id its own
// message.
enum class Check { Ok, Identifier, Invalid };

// The report's own rules, the first failure deciding.
Check check_report(const QuilloAuditReport& report) {
  if (!id(report.id)) return Check::Identifier;
  // A report in any state but "completed" is refused. The list sizes are tested before the loops,
  // which therefore run over at most 1,000 pages and 5,000 recommendations.
  if (report.status != "completed" || !safe_reference_url(report.website_url) || !bounded(report.created_at, 128) ||
      !optional_bounded(report.completed_at, 128) || report.pages.size() > kMaxAuditPages ||
      report.recommendations.size() > kMaxAuditRecommendations) {
    return Check::Invalid;
  }
  const QuilloAuditScores& s = report.scores;
  if (!score_ok(s.site) || !score_ok(s.seo) || !score_ok(s.geo)) return Check::Invalid;
  const QuilloAuditCounts& c = report.counts;
  if (!safe(c.total_pages) || !safe(c.scanned_pages) || !safe(c.completed_pages) || !safe(c.failed_pages) ||
      !safe(c.total_recommendations)) {
    return Check::Invalid;
  }
  // Holds views into the report's own id strings, so the report must not change while the set is
  // in use.
  std::unordered_set<std::string_view> seen;
  for (const QuilloAuditPage& p : report.pages) {
    if (!id(p.id)) return Check::Identifier;
    // The id has already passed its form check, so a repeated one counts as Invalid, not
    // Identifier.
    if (!seen.insert(p.id).second || !safe_reference_url(p.url) || !bounded(p.path, 4096) ||
        !bounded(p.status, 128) || (p.title && p.title->size() > kMaxAuditTitleBytes)) {
      return Check::Invalid;
    }
  }
  // Emptied because ids are unique per list: a recommendation may carry the same id as a page.
  seen.clear();
  for (const QuilloAuditRecommendation& r : report.recommendations) {
    if (!id(r.id)) return Check::Identifier;
    // Members with no limit of their own here, such as impact, current_value and evidence, fall
    // under the whole-audit limits in validate_audit.
    if (!seen.insert(r.id).second || (r.page_url && !safe_reference_url(*r.page_url)) ||
        !bounded(r.page_path, 4096) || !bounded(r.severity, 128) || !bounded(r.category, 256) ||
        !bounded(r.status, 128) || r.title.size() > kMaxAuditTitleBytes ||
        r.recommendation.size() > kMaxRecommendationBytes) {
      return Check::Invalid;
    }
  }
  return Check::Ok;
}

util::Outcome<void> failed(std::string_view text) { return util::Outcome<void>::fail(std::string(text)); }

}  // namespace

QuilloSiteAudit read_site_audit(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kAuditFields));
  // A missing or null audit is no error: it leaves the report empty, which stands for a site
  // without a stored audit.
  auto report = r.optional_field("audit");
  return {r.text("site_id"), r.text("organization_id"), r.number<std::uint64_t>("fetched_at"),
          report ? std::optional(read_report(*report)) : std::nullopt, r.texts("warnings")};
}

util::ordered_json write_site_audit(const QuilloSiteAudit& audit) {
  return {{"site_id", audit.site_id},
          {"organization_id", audit.organization_id},
          {"fetched_at", audit.fetched_at},
          {"audit", audit.audit ? write_report(*audit.audit) : util::ordered_json(nullptr)},
          {"warnings", audit.warnings}};
}

// Goes through the ordered writer, so both forms share one list of fields.
util::json site_audit_value(const QuilloSiteAudit& audit) { return util::record_value(write_site_audit(audit)); }

bool validate_json(const util::json& value, std::size_t depth, std::size_t& budget) {
  // With a first call at depth 0, a value at depth 32 is accepted and one at 33 is refused. This
  // also bounds the recursion.
  if (depth > kMaxAuditJsonDepth) return false;
  // Tested before the decrement, because an unsigned 0 would wrap round to a huge budget.
  if (budget == 0) return false;
  // Containers are charged as well: {"a":[1,2]} uses four units, for the object, the array and the
  // two numbers.
  --budget;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // The key is tested first, so the value under a refused key is not walked.
      if (secret_key(key) || !validate_json(member, depth + 1, budget)) return false;
    }
  } else if (value.is_array()) {
    for (const util::json& element : value) {
      if (!validate_json(element, depth + 1, budget)) return false;
    }
  }
  return true;
}

util::Outcome<void> validate_audit(const QuilloSiteAudit& audit, std::string_view site_id,
                                   std::string_view organization_id) {
  // Form comes before the comparison, so a malformed id gets the identifier's message and not the
  // mismatch one.
  if (auto valid = id(audit.site_id); !valid) return valid;
  if (auto valid = id(audit.organization_id); !valid) return valid;
  if (audit.site_id != site_id || audit.organization_id != organization_id) return failed(kAuditIdentityMismatch);
  if (!safe(audit.fetched_at) || audit.warnings.size() > kMaxAuditWarnings) return failed(kInvalidAudit);
  for (const std::string& warning : audit.warnings) {
    if (warning.size() > kMaxAuditWarningBytes) return failed(kInvalidAudit);
  }
  if (audit.audit) {
    switch (check_report(*audit.audit)) {
      case Check::Ok: break;
      case Check::Identifier: return failed(kInvalidIdentifier);
      case Check::Invalid: return failed(kInvalidAudit);
    }
  }
  // The value form and its compact text, built once, only to measure and screen.
  try {
    // Built after the checks above have capped the pages, recommendations and warnings. An
    // exception while building or dumping ends in the catch as an invalid audit and does not reach
    // the caller.
    const util::json value = site_audit_value(audit);
    if (util::dump(value).size() > kAuditReplyCap) return failed(kInvalidAudit);
    // An audit with full lists fits: 1,000 pages at 6 values, 5,000 recommendations at 16, 100
    // warnings and 24 other values make 86,124, which leaves 13,876 for the contents of the
    // free-form members.
    std::size_t budget = kAuditJsonBudget;
    // The walk starts at the whole record, so the summary sits at depth 2 and an evidence entry at
    // 5, with 27 levels left below it. Declared keys are screened too: a new field whose name
    // folds to a credential's would get every audit that carries it refused.
    if (!validate_json(value, 0, budget)) return failed(kInvalidAudit);
  } catch (const std::exception&) {
    return failed(kInvalidAudit);
  }
  return util::Outcome<void>::ok();
}

}  // namespace quillo_core::orvane

/*
 * Turns the service's site and page records into structs, and those structs back into ordered
 * JSON. A reader wraps a node in a RecordReader with a table of field names and then pulls fields
 * out by name; the list readers hand read_site or read_page_summary to util::as_list for their
 * entries. A full page and a page summary share summary_of on the way in and add_summary on the
 * way out, which keeps their six common keys alike. site_path stands apart from this and builds
 * request paths.
 */
#include "core/orvane/sites.h"

#include "core/orvane/text_rules.h"

namespace quillo_core::orvane {

namespace {

// The order of the names counts here: listed() also admits the array form, where a value's
// position decides its field. Reordering a table changes what an array reply means.
constexpr std::string_view kSiteFields[] = {"id", "name", "url", "capabilities"};
constexpr std::string_view kSiteListFields[] = {"sites", "next_cursor"};
constexpr std::string_view kPageListFields[] = {"pages", "next_cursor"};
constexpr std::string_view kSummaryFields[] = {"id", "title", "url", "status", "can_import_url", "reason"};
// The first six names repeat kSummaryFields because summary_of reads them through the reader built
// with this table.
constexpr std::string_view kPageFields[] = {"id",      "title",           "url",         "status",
                                            "can_import_url", "reason", "site_id",   "organization_id",
                                            "html",    "source_revision", "fetched_at",  "capabilities",
                                            "warnings"};

constexpr util::RecordRules listed(std::span<const std::string_view> fields) {
  return {fields, util::UnknownKeys::Ignore, util::RecordForm::ObjectOrArray};
}

// Indexed by the numeric value of PageStatus, so the order must match the enum: Ready 0,
// Unsupported 1, Unavailable 2.
constexpr std::string_view kStatusTexts[] = {"ready", "unsupported", "unavailable"};

PageStatus read_status(const util::RecordNode& node) {
  const std::string text = util::as_text(node);
  for (std::size_t i = 0; i < std::size(kStatusTexts); ++i) {
    // The matching index becomes the status: "unavailable" matches at i = 2, which is
    // PageStatus::Unavailable.
    if (text == kStatusTexts[i]) return static_cast<PageStatus>(i);
  }
  // No return follows, so this relies on fail leaving by an exception.
  node.fail("unknown page status");
}

// The six summary fields, from a summary or from the page that holds them.
QuilloRemotePageSummary summary_of(const util::RecordReader& r) {
  // Looked up apart from the others so that a missing key can be told from one holding null, which
  // goes to as_boolean like other values.
  auto can_import = r.field_if_present("can_import_url");
  return {r.text("id"),
          r.text("title"),
          r.text("url"),
          read_status(r.field("status")),
          can_import ? util::as_boolean(*can_import) : false,
          r.optional_text("reason")};
}

// The assignments below set the key order of the reply, and write_remote_page appends its own keys
// after them.
void add_summary(util::ordered_json& out, const QuilloRemotePageSummary& summary) {
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["url"] = summary.url;
  out["status"] = page_status_text(summary.status);
  out["can_import_url"] = summary.can_import_url;
  if (summary.reason) out["reason"] = *summary.reason;
}

}  // namespace

// The status must be one of the declared enumerators, as its value is used directly as the index.
std::string_view page_status_text(PageStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }

QuilloSite read_site(const util::RecordNode& node) {
  util::RecordReader r(node, listed(kSiteFields));
  return {r.text("id"), r.text("name"), r.text("url"), r.texts("capabilities")};
}

QuilloSiteList read_site_list(const util::RecordNode& node) {
  util::RecordReader r(node, listed(kSiteListFields));
  return {util::as_list(r.field("sites"), read_site), r.optional_text("next_cursor")};
}

QuilloRemotePageSummary read_page_summary(const util::RecordNode& node) {
  return summary_of(util::RecordReader(node, listed(kSummaryFields)));
}

QuilloPageList read_page_list(const util::RecordNode& node) {
  util::RecordReader r(node, listed(kPageListFields));
  return {util::as_list(r.field("pages"), read_page_summary), r.optional_text("next_cursor")};
}

QuilloRemotePage read_remote_page(const util::RecordNode& node) {
  util::RecordReader r(node, {kPageFields, util::UnknownKeys::Ignore, util::RecordForm::Object});
  // Reads from the page's own reader, not from a nested object, so the JSON stays flat although
  // the struct nests.
  return {summary_of(r),
          r.text("site_id"),
          r.text("organization_id"),
          r.optional_text("html"),
          r.text("source_revision"),
          r.number<std::uint64_t>("fetched_at"),
          r.texts("capabilities"),
          r.texts("warnings")};
}

util::ordered_json write_site(const QuilloSite& site) {
  return {{"id", site.id}, {"name", site.name}, {"url", site.url}, {"capabilities", site.capabilities}};
}

util::ordered_json write_site_list(const QuilloSiteList& list) {
  util::ordered_json sites = util::ordered_json::array();
  for (const QuilloSite& site : list.sites) sites.push_back(write_site(site));
  return {{"sites", std::move(sites)}, {"next_cursor", util::or_null(list.next_cursor)}};
}

util::ordered_json write_page_summary(const QuilloRemotePageSummary& summary) {
  util::ordered_json out = util::ordered_json::object();
  add_summary(out, summary);
  return out;
}

util::ordered_json write_page_list(const QuilloPageList& list) {
  util::ordered_json pages = util::ordered_json::array();
  for (const QuilloRemotePageSummary& summary : list.pages) pages.push_back(write_page_summary(summary));
  return {{"pages", std::move(pages)}, {"next_cursor", util::or_null(list.next_cursor)}};
}

util::ordered_json write_remote_page(const QuilloRemotePage& page) {
  util::ordered_json out = util::ordered_json::object();
  add_summary(out, page.summary);
  out["site_id"] = page.site_id;
  out["organization_id"] = page.organization_id;
  out["html"] = util::or_null(page.html);
  out["source_revision"] = page.source_revision;
  out["fetched_at"] = page.fetched_at;
  out["capabilities"] = page.capabilities;
  out["warnings"] = page.warnings;
  return out;
}

util::json page_list_value(const QuilloPageList& list) { return util::record_value(write_page_list(list)); }

util::Outcome<std::string> site_path(std::string_view site_id, std::string_view rest) {
  // The check can't be left to the encoding: percent-encoding does not alter dots, so ".." would
  // come through as a path segment.
  QUILLO_TRY(id(site_id));
  // Only the site id is encoded. `rest` is appended as it stands, so the caller supplies its
  // leading slash and encoding: "s1" with "/pages" gives "/api/quillo/v1/sites/s1/pages".
  return util::Outcome<std::string>::ok(std::string(kSitesPath) + "/" + encode(site_id) + std::string(rest));
}

}  // namespace quillo_core::orvane

#pragma once
// The workspace's sites and their pages, as the service lists and hands them out.
//
// Reading (service replies, JSON text only): an object keyed by field name, keys in
// any order, undeclared keys ignored; a missing required key, a repeated key or a
// value of the wrong kind refuses the whole reply (util::RecordError). A site, the
// two lists and a page summary are also read as an array of every field in declared
// order; a page only as an object, its summary's six keys beside its own. Reading
// checks presence and kinds only: nothing is bounded or counted.
//
// Writing (the commands' replies): compact JSON, keys in declared order; `reason`
// left out when absent, `next_cursor` and `html` written as null when absent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/orvane/request.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kSitesPath = "/api/quillo/v1/sites";
inline constexpr std::string_view kSiteInventoryExceeded = "Orvane site inventory exceeds limit";
inline constexpr std::string_view kPageInventoryExceeded = "Orvane page inventory exceeds limit";
inline constexpr std::string_view kPageInventoryUnavailable =
    "Orvane's page inventory is unavailable for this site. You can still try its cloud audit.";
inline constexpr std::string_view kPageIdentityMismatch = "Orvane page identity mismatch";
// The most entries one page of the site list or of a page list may hold.
inline constexpr std::size_t kMaxListEntries = 100;

struct QuilloSite {
  std::string id;
  std::string name;
  std::string url;
  std::vector<std::string> capabilities;  // the service's, carried through
  bool operator==(const QuilloSite&) const = default;
};

struct QuilloSiteList {
  std::vector<QuilloSite> sites;
  std::optional<std::string> next_cursor;  // absent on the last page
  bool operator==(const QuilloSiteList&) const = default;
};

// Whether the service can supply a page's source: "ready", "unsupported",
// "unavailable", exactly (another letter case is refused).
enum class PageStatus { Ready, Unsupported, Unavailable };

struct QuilloRemotePageSummary {
  std::string id;
  std::string title;
  std::string url;
  PageStatus status = PageStatus::Unavailable;
  bool can_import_url = false;        // missing reads as false; null is refused
  std::optional<std::string> reason;  // why the source is not available
  bool operator==(const QuilloRemotePageSummary&) const = default;
};

struct QuilloPageList {
  std::vector<QuilloRemotePageSummary> pages;
  std::optional<std::string> next_cursor;
  bool operator==(const QuilloPageList&) const = default;
};

struct QuilloRemotePage {
  QuilloRemotePageSummary summary;  // flattened: its keys stand beside the page's own
  std::string site_id;
  std::string organization_id;
  std::optional<std::string> html;
  std::string source_revision;
  std::uint64_t fetched_at = 0;  // milliseconds since the Unix epoch
  std::vector<std::string> capabilities;
  std::vector<std::string> warnings;
  bool operator==(const QuilloRemotePage&) const = default;
};

std::string_view page_status_text(PageStatus status);

QuilloSite read_site(const util::RecordNode& node);
QuilloSiteList read_site_list(const util::RecordNode& node);
QuilloRemotePageSummary read_page_summary(const util::RecordNode& node);
QuilloPageList read_page_list(const util::RecordNode& node);
QuilloRemotePage read_remote_page(const util::RecordNode& node);

util::ordered_json write_site(const QuilloSite& site);
util::ordered_json write_site_list(const QuilloSiteList& list);
util::ordered_json write_page_summary(const QuilloRemotePageSummary& summary);
util::ordered_json write_page_list(const QuilloPageList& list);
util::ordered_json write_remote_page(const QuilloRemotePage& page);

// The page list as a plain JSON value (keys in ascending byte order when written):
// `pages` and `next_cursor` (null when absent), each summary as in its text form.
util::json page_list_value(const QuilloPageList& list);

inline constexpr std::size_t kSiteReplyCap = 12 * 1024 * 1024;
using SiteListReply = ServiceReply<QuilloSiteList, read_site_list, kSiteReplyCap>;
using PageListReply = ServiceReply<QuilloPageList, read_page_list, kSiteReplyCap>;
using RemotePageReply = ServiceReply<QuilloRemotePage, read_remote_page, kSiteReplyCap>;

// "/api/quillo/v1/sites/{site}" and then `rest`, the site id checked with
// orvane::id ("Invalid Orvane identifier") and percent-encoded.
util::Outcome<std::string> site_path(std::string_view site_id, std::string_view rest = "");

}  // namespace quillo_core::orvane

// The client's requests for the workspace's sites: the site list, a site's page
// list, one page and a site's brand context. Each checks what it puts into the
// address before anything is sent, and the decoded reply after the authorized
// request has recorded its success.
#include <utility>

#include "core/orvane/client.h"
#include "core/orvane/text_rules.h"

namespace quillo_core::orvane {

namespace {

template <class T>
RequestOutcome<T> unsent(std::string text) {
  return RequestOutcome<T>::fail(RequestError(RequestKind::NotSent, text));
}

template <class T>
RequestOutcome<T> unaccepted(std::string_view text) {
  return RequestOutcome<T>::fail(RequestError(RequestKind::Unaccepted, text));
}

}  // namespace

RequestOutcome<QuilloSiteList> OrvaneClient::sites(const std::optional<std::string>& cursor) {
  using Result = RequestOutcome<QuilloSiteList>;
  auto path = with_cursor(kSitesPath, cursor);
  if (!path) return unsent<QuilloSiteList>(std::move(path.error));
  auto answered = authorized<SiteListReply>(*path);
  QUILLO_TRY(answered);
  if (answered->reply.sites.size() > kMaxListEntries) return unaccepted<QuilloSiteList>(kSiteInventoryExceeded);
  return Result::ok(std::move(answered->reply));
}

RequestOutcome<QuilloPageList> OrvaneClient::pages(std::string_view site_id,
                                                   const std::optional<std::string>& cursor) {
  using Result = RequestOutcome<QuilloPageList>;
  auto site = site_path(site_id, "/pages");
  if (!site) return unsent<QuilloPageList>(std::move(site.error));
  auto path = with_cursor(*site, cursor);
  if (!path) return unsent<QuilloPageList>(std::move(path.error));
  auto answered = authorized<PageListReply>(*path);
  if (!answered) {
    // The status keeps the 404's own text; the caller learns what it means here.
    if (answered.error.text() == kResourceUnavailable) {
      return Result::fail(RequestError(answered.error.kind, kPageInventoryUnavailable));
    }
    return Result::fail(std::move(answered.error));
  }
  if (answered->reply.pages.size() > kMaxListEntries) return unaccepted<QuilloPageList>(kPageInventoryExceeded);
  return Result::ok(std::move(answered->reply));
}

RequestOutcome<QuilloRemotePage> OrvaneClient::page(std::string_view site_id, std::string_view page_id) {
  using Result = RequestOutcome<QuilloRemotePage>;
  // Both ids fail with the same text, so the order of the two checks shows nowhere.
  if (auto valid = id(page_id); !valid) return unsent<QuilloRemotePage>(std::move(valid.error));
  auto path = site_path(site_id, "/pages/" + encode(page_id));
  if (!path) return unsent<QuilloRemotePage>(std::move(path.error));
  auto answered = authorized<RemotePageReply>(*path);
  QUILLO_TRY(answered);
  const QuilloRemotePage& got = answered->reply;
  if (got.site_id != site_id || got.summary.id != page_id ||
      got.organization_id != answered->connection.organization.id) {
    return unaccepted<QuilloRemotePage>(kPageIdentityMismatch);
  }
  return Result::ok(std::move(answered->reply));
}

RequestOutcome<QuilloBrandContext> OrvaneClient::context(std::string_view site_id) {
  using Result = RequestOutcome<QuilloBrandContext>;
  auto path = site_path(site_id, "/context");
  if (!path) return unsent<QuilloBrandContext>(std::move(path.error));
  auto answered = authorized<BrandContextReply>(*path);
  QUILLO_TRY(answered);
  if (answered->reply.site_id != site_id || answered->reply.organization_id != answered->connection.organization.id) {
    return unaccepted<QuilloBrandContext>(kContextIdentityMismatch);
  }
  return Result::ok(std::move(answered->reply));
}

RequestOutcome<QuilloSiteAudit> OrvaneClient::audit(std::string_view site_id) {
  using Result = RequestOutcome<QuilloSiteAudit>;
  auto path = site_path(site_id, "/audit");
  if (!path) return unsent<QuilloSiteAudit>(std::move(path.error));
  auto answered = authorized<SiteAuditReply>(*path);
  QUILLO_TRY(answered);
  if (auto valid = validate_audit(answered->reply, site_id, answered->connection.organization.id); !valid) {
    return unaccepted<QuilloSiteAudit>(valid.error);
  }
  return Result::ok(std::move(answered->reply));
}

}  // namespace quillo_core::orvane

// The client's requests for company data: the workflow manifest, the provider
// policy and the Brand Loom search. Each checks what it puts into the address
// before anything is sent, and the decoded reply after the authorized request has
// recorded its success. Then the client's side of the company-knowledge search
// interface, built on those requests and on the site, page and audit reads.
#include <string>
#include <utility>

#include "core/company/error.h"
#include "core/orvane/audit.h"
#include "core/orvane/client.h"
#include "core/orvane/sites.h"
#include "core/orvane/text_rules.h"

namespace quillo_core::orvane {

namespace {

// An error made by either helper goes only to the caller. The connection status is written inside
// the authorized request, so a reply refused by the checks below stays recorded as a success.
RequestError unsent(std::string_view text) { return RequestError(RequestKind::NotSent, text); }
RequestError unaccepted(std::string_view text) { return RequestError(RequestKind::Unaccepted, text); }

// "?provider=…&auth_mode=…" with both values encoded, the provider checked first.
util::Outcome<std::string> route_query(std::string_view provider, std::string_view auth_mode) {
  // The first refused value ends the loop, so when both are bad the caller sees the provider's
  // error.
  for (std::string_view value : {provider, auth_mode}) {
    QUILLO_TRY(id(value));
  }
  // The text brings its own "?", so the path in front must not have a query yet: "acme" and "key"
  // give "?provider=acme&auth_mode=key".
  return util::Outcome<std::string>::ok("?provider=" + encode(provider) + "&auth_mode=" + encode(auth_mode));
}

}  // namespace

// The JSON value of a read reply, or `unreadable` when it cannot be made.
template <class T, class Convert>
RequestOutcome<util::json> value_of(RequestOutcome<T> read, Convert convert, std::string_view unreadable) {
  using Result = RequestOutcome<util::json>;
  // A failed read leaves here with its own kind and text; `unreadable` is used only when the
  // conversion throws.
  QUILLO_TRY(read);
  try {
    // The converters report trouble by throwing. The catch turns that into an Unaccepted error,
    // and the exception's own message is dropped.
    return Result::ok(convert(*read));
  } catch (const std::exception&) {
    return Result::fail(unaccepted(unreadable));
  }
}

RequestOutcome<company::WorkflowManifest> OrvaneClient::company_workflow(std::string_view site_id,
                                                                                   std::string_view provider,
                                                                                   std::string_view auth_mode) {
  using Result = RequestOutcome<company::WorkflowManifest>;
  // The site is checked before the route, so its error wins when both are bad. Both checks must
  // come before the request, because NotSent promises that nothing went out.
  auto site = site_path(site_id, "/workflow");
  if (!site) return Result::fail(unsent(site.error));
  auto route = route_query(provider, auth_mode);
  if (!route) return Result::fail(unsent(route.error));
  auto answered = authorized<WorkflowReply>(*site + *route);
  QUILLO_TRY(answered);
  // This is a reference into `answered`, so the reply may be moved out only after the last use of
  // `manifest`.
  const company::WorkflowManifest& manifest = answered->reply;
  // The organization is compared with the connection whose token fetched the reply, not with the
  // current status, which another thread may have changed since. The site is compared with the raw
  // argument, not its encoded form.
  if (manifest.organization_id != answered->connection.organization.id || manifest.site_id != site_id) {
    return Result::fail(unaccepted(kWorkflowMismatch));
  }
  return Result::ok(std::move(answered->reply));
}

RequestOutcome<company::ProviderPolicyResponse> OrvaneClient::company_provider_policy(
    std::string_view provider, std::string_view auth_mode) {
  using Result = RequestOutcome<company::ProviderPolicyResponse>;
  auto route = route_query(provider, auth_mode);
  if (!route) return Result::fail(unsent(route.error));
  auto answered = authorized<ProviderPolicyReply>(std::string(kProviderPolicyPath) + *route);
  QUILLO_TRY(answered);
  // A policy reply names no site to compare, so the tie to the caller is the organization of the
  // connection that fetched it.
  if (answered->reply.organization_id != answered->connection.organization.id) {
    return Result::fail(unaccepted(kPolicyMismatch));
  }
  return Result::ok(std::move(answered->reply));
}

RequestOutcome<company::BrandLoomResult> OrvaneClient::brand_loom_search(std::string_view query) {
  using Result = RequestOutcome<company::BrandLoomResult>;
  // The result of search_query, not the caller's text, is used both in the address and in the
  // check of the reply. Using `query` in one of the two places could make a good reply look like
  // the answer to another search.
  auto trimmed = company::search_query(query);
  if (!trimmed) return Result::fail(unsent(trimmed.error));
  // Encoding keeps the query one parameter: "red & blue" goes out as "?q=red%20%26%20blue", so its
  // "&" cannot start a second one.
  auto answered = authorized<BrandLoomReply>(std::string(kBrandLoomSearchPath) + "?q=" + encode(*trimmed));
  QUILLO_TRY(answered);
  try {
    // validate_result refuses by throwing, and its message becomes the error text. Only
    // BrandLoomError is caught; other exceptions pass through to the caller.
    company::validate_result(answered->reply, answered->connection.organization.id, *trimmed);
  } catch (const company::BrandLoomError& e) {
    return Result::fail(unaccepted(e.what()));
  }
  return Result::ok(std::move(answered->reply));
}

// This and the next two interface methods only forward, so callers through the interface get the
// same checks as direct callers.
RequestOutcome<company::BrandLoomResult> OrvaneClient::search(std::string_view query) {
  return brand_loom_search(query);
}

RequestOutcome<company::ProviderPolicyResponse> OrvaneClient::provider_policy(std::string_view provider,
                                                                                        std::string_view auth_mode) {
  return company_provider_policy(provider, auth_mode);
}

RequestOutcome<company::WorkflowManifest> OrvaneClient::workflow(std::string_view site_id,
                                                                           std::string_view provider,
                                                                           std::string_view auth_mode) {
  return company_workflow(site_id, provider, auth_mode);
}

// The id is only compared with the listed sites and never put into an address, so it needs no
// identifier check here. An empty list ends in the failure at the bottom.
RequestOutcome<void> OrvaneClient::validate_workflow_site(std::string_view site_id) {
  auto listed = sites(std::nullopt);
  QUILLO_TRY(listed);
  for (const QuilloSite& site : listed->sites) {
    if (site.id == site_id) return RequestOutcome<void>::ok();
  }
  return RequestOutcome<void>::fail(unaccepted(kChooseWorkspaceSite));
}

RequestOutcome<util::json> OrvaneClient::workflow_read(std::string_view site_id, std::string_view tool) {
  // The read is an argument, so the blocking request has finished before value_of starts; the
  // conversion then runs on its decoded record.
  if (tool == "stored_site_audit") return value_of(audit(site_id), site_audit_value, kUnreadableAudit);
  if (tool == "site_article_inventory") {
    return value_of(pages(site_id, std::nullopt), page_list_value, kUnreadableInventory);
  }
  // An unknown tool name gets here without any read, hence the NotSent kind.
  return RequestOutcome<util::json>::fail(unsent(kWorkflowToolUnavailable));
}

}  // namespace quillo_core::orvane

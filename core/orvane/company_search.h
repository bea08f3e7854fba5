#pragma once
// The company-knowledge search interface: the one way company context and the
// agent's company tools reach the Orvane service. The Orvane client implements it and
// one object serves every thread at once, so an implementation must be safe to share
// between threads. Every operation is a blocking call on the caller's thread; its
// error is the user-facing text, passed on unchanged by the callers.
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/company/brand_loom_result.h"
#include "core/company/error.h"
#include "core/company/manifest.h"
#include "core/orvane/request.h"
#include "core/util/json.h"

namespace quillo_core::orvane {

template <class T>
using SearchOutcome = RequestOutcome<T>;

class BrandLoomSearch {
 public:
  virtual ~BrandLoomSearch() = default;
  // The live connection, read from the service.
  virtual SearchOutcome<QuilloConnection> connection() = 0;
  // A Brand Loom search of the company's knowledge for `query`.
  virtual SearchOutcome<company::BrandLoomResult> search(std::string_view query) = 0;
  // The company's provider policy for one route.
  virtual SearchOutcome<company::ProviderPolicyResponse> provider_policy(std::string_view provider,
                                                                                    std::string_view auth_mode) = 0;
  // The company article workflow of a site for one route.
  virtual SearchOutcome<company::WorkflowManifest> workflow(std::string_view site_id,
                                                                       std::string_view provider,
                                                                       std::string_view auth_mode) = 0;
  // Succeeds when `site_id` is a site of the current workspace.
  virtual SearchOutcome<void> validate_workflow_site(std::string_view site_id) = 0;
  // The JSON value of one read-only company workflow tool for a site:
  // "site_article_inventory" (the first page of the site's pages) or
  // "stored_site_audit" (its stored audit); other names fail.
  virtual SearchOutcome<util::json> workflow_read(std::string_view site_id, std::string_view tool) = 0;
};

// The value of `outcome`, or company::BrandLoomError with its error text.
template <class T>
T take_or_throw(SearchOutcome<T> outcome) {
  if (!outcome) throw company::BrandLoomError(outcome.error.text());
  if constexpr (!std::is_void_v<T>) return std::move(*outcome);
}

}  // namespace quillo_core::orvane

#pragma once
// The company-knowledge search interface: the one way company context and the
// agent's company tools reach the Orvane service. The Orvane client implements it and
// one object serves every thread at once, so an implementation must be safe to share
// between threads. Every operation is a blocking call on the caller's thread and
// throws BrandLoomError whose what() is the user-facing text, passed on unchanged.
//
// The operations the agent's tool server calls are declared here; the connection,
// provider-policy, workflow and site checks join them when company context is built.
#include <string_view>

#include "core/brand_loom/result.h"
#include "core/util/json.h"

namespace quillo_core::brand_loom {

class BrandLoomSearch {
 public:
  virtual ~BrandLoomSearch() = default;
  // A Brand Loom search of the company's knowledge for `query`.
  virtual BrandLoomResult search(std::string_view query) = 0;
  // The JSON value of one read-only company workflow tool for a site:
  // "site_article_inventory" (the first page of the site's pages) or
  // "stored_site_audit" (its stored audit); other names fail.
  virtual util::json workflow_read(std::string_view site_id, std::string_view tool) = 0;
};

}  // namespace quillo_core::brand_loom

#pragma once
// The delivery operations over one borrowed request interface. A client is made for
// one command call and keeps nothing between calls: no cache, no file.
#include <string_view>

#include "core/publishing/capabilities.h"
#include "core/publishing/errors.h"
#include "core/publishing/targets.h"
#include "core/publishing/transport.h"

namespace quillo_core::publishing {

class PublishingClient {
 public:
  // `transport` must outlive the client.
  explicit PublishingClient(PublishingTransport& transport) : transport_(transport) {}

  // What the current connection may do: the identity, then one GET with no body
  // and no key, decoded and accepted by check_capabilities. Identity and request
  // failures come back unchanged. Takes no lock.
  Delivery<PublishingCapabilities> capabilities();

  // Where articles of `site_id` land, read under `identity`: one GET of
  // target_path with no body and no key, decoded and accepted by check_target. A
  // `site_id` that is not a resource id is refused (kInvalidResourceId) before
  // anything is sent; request failures come back unchanged. Takes no lock.
  Delivery<ArticleTarget> target_for(const PublishingIdentity& identity, std::string_view site_id);

 private:
  PublishingTransport& transport_;
};

}  // namespace quillo_core::publishing

// The delivery actions of PublishingClient: execute, binding and target.
#include "core/publishing/client.h"

namespace quillo_core::publishing {

namespace {

PublishingError not_built() { return failure(code::kDeliveryFailed, "Delivery actions are not built yet."); }

}  // namespace

binding_lock::Lock& binding_lock::LOCK() {
  static Lock lock;
  return lock;
}

Delivery<util::json> request_body(const util::json&, std::span<const std::string_view>) {
  return Delivery<util::json>::fail(not_built());
}

Delivery<util::json> PublishingClient::execute(std::string_view, const PublishingContext&, util::json,
                                               const DocumentCheck&) {
  return Delivery<util::json>::fail(not_built());
}

Delivery<PublicationBinding> PublishingClient::binding(const PublishingContext&, const DocumentCheck&) {
  return Delivery<PublicationBinding>::fail(not_built());
}

Delivery<ArticleTarget> PublishingClient::target(std::string_view) {
  return Delivery<ArticleTarget>::fail(not_built());
}

}  // namespace quillo_core::publishing

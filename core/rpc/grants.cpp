// The tool server's grants by request session.
#include "core/rpc/dispatcher.h"

namespace quillo_core::rpc {

void Dispatcher::allow_session_references(const std::string& session, std::vector<std::string> paths) const {
  std::lock_guard lock(grants_mu_);
  grants_[session].references = std::move(paths);
}

void Dispatcher::allow_session_brand_loom(const std::string& session, brand_loom::BrandLoomScope scope) const {
  std::lock_guard lock(grants_mu_);
  grants_[session].brand_loom = std::move(scope);
}

void Dispatcher::end_reference_session(const std::string& session) const {
  std::lock_guard lock(grants_mu_);
  grants_.erase(session);
}

std::optional<SessionGrants> Dispatcher::session_grants(const std::string& session) const {
  std::lock_guard lock(grants_mu_);
  auto it = grants_.find(session);
  if (it == grants_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quillo_core::rpc

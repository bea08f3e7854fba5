// The tool server's grants: which attached references and which company scope a
// call may reach. Each table is locked only to change it, test a path or copy a
// scope; no grant lock is held together with another one or across any other work.
#include "core/rpc/dispatcher.h"
#include "core/rpc/tool_params.h"

namespace quillo_core::rpc {

Dispatcher& Dispatcher::with_reference_paths(std::vector<std::string> paths) {
  *fixed_references_.lock() = PathSet(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  fixed_mode_ = true;
  return *this;
}

Dispatcher& Dispatcher::with_brand_loom_scope(std::optional<brand_loom::BrandLoomScope> scope) {
  *fixed_scope_.lock() = std::move(scope);
  return *this;
}

void Dispatcher::allow_session_references(const std::string& session, std::vector<std::string> paths) const {
  PathSet set(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  auto table = session_references_.lock();
  (*table)[session] = std::move(set);
}

void Dispatcher::allow_session_brand_loom(const std::string& session, brand_loom::BrandLoomScope scope) const {
  auto table = session_scopes_.lock();
  (*table)[session] = std::move(scope);
}

void Dispatcher::end_reference_session(const std::string& session) const {
  // The scope goes first: a company call that is waiting for the service looks its
  // scope up again when the answer comes, and must find it gone.
  session_scopes_.lock()->erase(session);
  session_references_.lock()->erase(session);
}

void Dispatcher::revoke_fixed_references() const {
  *fixed_scope_.lock() = std::nullopt;
  auto references = fixed_references_.lock();
  if (*references) (*references)->clear();
}

std::optional<SessionGrants> Dispatcher::session_grants(const std::string& session) const {
  std::optional<SessionGrants> grants;
  {
    auto table = session_scopes_.lock();
    if (auto it = table->find(session); it != table->end()) grants.emplace().brand_loom = it->second;
  }
  auto table = session_references_.lock();
  if (auto it = table->find(session); it != table->end()) {
    if (!grants) grants.emplace();
    grants->references.assign(it->second.begin(), it->second.end());
  }
  return grants;
}

bool Dispatcher::reference_granted(std::string_view path, const util::json& params) const {
  if (fixed_mode_) {
    auto references = fixed_references_.lock();
    return *references && (*references)->contains(path);
  }
  const std::string* session = detail::optional_text_param(params, "session_id");
  if (!session) return false;
  auto table = session_references_.lock();
  auto it = table->find(*session);
  return it != table->end() && it->second.contains(path);
}

std::optional<brand_loom::BrandLoomScope> Dispatcher::scope_for(const util::json& params) const {
  if (fixed_mode_) return *fixed_scope_.lock();
  const std::string* session = detail::optional_text_param(params, "session_id");
  if (!session) return std::nullopt;
  auto table = session_scopes_.lock();
  auto it = table->find(*session);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

}  // namespace quillo_core::rpc

#pragma once
// Company-context checks that a test scripts, for the agent request path
// (agent_prompt_with) and the tool server (Dispatcher::with_authorizer). Each script
// that is set replaces its check; a check without one, and the conversation's
// isolation always, run the real ones. Set the scripts before the checks are shared;
// they may then run on any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/brand_loom/authorize.h"

namespace quillo_test {

class ScriptedAuthorizer final : public quillo_core::brand_loom::Authorizer {
 public:
  using Scope = quillo_core::brand_loom::BrandLoomScope;
  using Search = quillo_core::orvane::BrandLoomSearch;

  std::function<std::optional<Scope>(const std::filesystem::path& vault_root,
                                     const std::optional<std::string>& target_document_id,
                                     const std::optional<std::string>& context_document_id, Search& search,
                                     std::string_view provider, std::string_view auth_mode)>
      on_prepare;
  std::function<void(const std::filesystem::path& vault_root, const Scope& scope, Search& search)> on_validate;

  std::optional<Scope> prepare_authorized(const std::filesystem::path& vault_root,
                                          const std::optional<std::string>& target_document_id,
                                          const std::optional<std::string>& context_document_id, Search& search,
                                          std::string_view provider, std::string_view auth_mode) const override {
    if (!on_prepare) {
      return Authorizer::prepare_authorized(vault_root, target_document_id, context_document_id, search, provider,
                                            auth_mode);
    }
    return on_prepare(vault_root, target_document_id, context_document_id, search, provider, auth_mode);
  }

  void validate_scope(const std::filesystem::path& vault_root, const Scope& scope, Search& search) const override {
    if (!on_validate) return Authorizer::validate_scope(vault_root, scope, search);
    on_validate(vault_root, scope, search);
  }
};

}  // namespace quillo_test

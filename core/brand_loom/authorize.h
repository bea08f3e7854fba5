#pragma once
// Authorizing the company context of one agent request and checking it again around
// every company tool call. The agent request path and the tool server call these
// functions; their signatures are fixed.
//
// Nothing is cached, and only the conversation boundary is written: every
// authorization and every check reads the saved preferences and asks the service afresh, so any change of a preference,
// the connection or the company's policy in between refuses the request. The request
// path and the tool server reach these checks through an Authorizer (below), so that
// their tests can hand them others.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/brand_loom/scope.h"
#include "core/conversation/request.h"
#include "core/orvane/company_search.h"

namespace quillo_core::brand_loom {

// The company scope of one request: none when there is no target document or its
// owner (the context document when given, else the target) has neither preference
// saved. A frame target must belong to its owner first. Then the live connection
// (with "brand:read", of the preferences' organization), the provider policy for the
// route, the workflow manifest when a workflow is bound, and validate_scope on the
// new scope. `auth_mode` is "api_key", "oauth", or "fixture" when no profile could be
// chosen. Throws BrandLoomError.
std::optional<BrandLoomScope> prepare_authorized(const std::filesystem::path& vault_root,
                                                 const std::optional<std::string>& target_document_id,
                                                 const std::optional<std::string>& context_document_id,
                                                 orvane::BrandLoomSearch& search, std::string_view provider,
                                                 std::string_view auth_mode);

// The conversation request to use in place of `request`. `document_id` is empty when
// the request has no document. The conversation's boundary record
// ("document-context/{sha256 of document_id}/conversation-{id in lower case}")
// remembers the signature of its company context (SHA-256 of the scope's text, or of
// "disabled") and the generation it runs under. A conversation that never had company
// context is returned unchanged and nothing is written; otherwise the record is
// written again (a new generation when the signature changed) and the answer is the
// generation with an empty history. Throws BrandLoomError.
conversation::ConversationRequest isolate_conversation(const std::filesystem::path& vault_root,
                                                       std::string_view document_id,
                                                       const conversation::ConversationRequest& request,
                                                       const std::optional<BrandLoomScope>& scope);

// Checks again that `scope` still holds (frame ownership, saved preferences, the live
// connection, the provider policy). Throws BrandLoomError with the user-facing text.
void validate_scope(const std::filesystem::path& vault_root, const BrandLoomScope& scope,
                    orvane::BrandLoomSearch& search);

// Succeeds when `target` is `owner` itself (nothing is read), or a canvas frame
// document ".quillo/canvas/{slug}/frame-{n}.md" that the owner's saved canvas layout
// ("canvas/{hash}/layout") lists. Throws BrandLoomError.
void target_belongs(const std::filesystem::path& vault_root, std::string_view owner, std::string_view target);

// The checks above as one object, handed to the agent request path and the tool
// server. This one runs the functions above; a test gives one of its own.
class Authorizer {
 public:
  virtual ~Authorizer() = default;
  virtual std::optional<BrandLoomScope> prepare_authorized(const std::filesystem::path& vault_root,
                                                           const std::optional<std::string>& target_document_id,
                                                           const std::optional<std::string>& context_document_id,
                                                           orvane::BrandLoomSearch& search, std::string_view provider,
                                                           std::string_view auth_mode) const;
  virtual conversation::ConversationRequest isolate_conversation(const std::filesystem::path& vault_root,
                                                                 std::string_view document_id,
                                                                 const conversation::ConversationRequest& request,
                                                                 const std::optional<BrandLoomScope>& scope) const;
  virtual void validate_scope(const std::filesystem::path& vault_root, const BrandLoomScope& scope,
                              orvane::BrandLoomSearch& search) const;
};

}  // namespace quillo_core::brand_loom

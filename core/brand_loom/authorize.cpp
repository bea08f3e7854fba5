#include "core/brand_loom/authorize.h"

#include <mutex>
#include <utility>

#include "core/brand_loom/error.h"

namespace quillo_core::brand_loom {

namespace {

std::mutex g_seams_mutex;
std::shared_ptr<const SeamOverride> g_seams;

std::shared_ptr<const SeamOverride> seams() {
  std::lock_guard lock(g_seams_mutex);
  return g_seams;
}

}  // namespace

ScopedSeamOverride::ScopedSeamOverride(SeamOverride seams) {
  auto installed = std::make_shared<const SeamOverride>(std::move(seams));
  std::lock_guard lock(g_seams_mutex);
  previous_ = std::exchange(g_seams, std::move(installed));
}

ScopedSeamOverride::~ScopedSeamOverride() {
  std::lock_guard lock(g_seams_mutex);
  g_seams = std::move(previous_);
}

std::optional<BrandLoomScope> prepare_authorized(const std::filesystem::path& vault_root,
                                                 const std::optional<std::string>& target_document_id,
                                                 const std::optional<std::string>& context_document_id,
                                                 BrandLoomSearch& search, std::string_view provider,
                                                 std::string_view auth_mode) {
  if (auto s = seams(); s && s->prepare_authorized) {
    return s->prepare_authorized(vault_root, target_document_id, context_document_id, search, provider, auth_mode);
  }
  return std::nullopt;
}

conversation::ConversationRequest isolate_conversation(const std::filesystem::path& vault_root,
                                                       std::string_view document_id,
                                                       const conversation::ConversationRequest& request,
                                                       const std::optional<BrandLoomScope>& scope) {
  if (auto s = seams(); s && s->isolate_conversation) {
    return s->isolate_conversation(vault_root, document_id, request, scope);
  }
  return request;
}

void validate_scope(const std::filesystem::path& vault_root, const BrandLoomScope& scope, BrandLoomSearch& search) {
  if (auto s = seams(); s && s->validate_scope) {
    s->validate_scope(vault_root, scope, search);
    return;
  }
  throw BrandLoomError(std::string(kCompanyContextUnavailable));
}

}  // namespace quillo_core::brand_loom

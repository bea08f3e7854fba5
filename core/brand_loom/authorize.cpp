/*
 * Decides whether a request about a document may use company context, and keeps conversations held
 * under different permissions apart. authorize gathers the stored preferences, the current
 * connection, the provider policy and perhaps a workflow into a BrandLoomScope, then puts it
 * through the same check that validate_scope offers for later use. That check compares the scope
 * with the current state and throws on a difference. isolate derives a signature from the scope
 * and swaps the conversation's id whenever the signature changes. Refusals are thrown, while an
 * empty scope means that no company context applies.
 */
#include "core/brand_loom/authorize.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/brand_loom/preference.h"
#include "core/company/error.h"
#include "core/connected_workflow/preference.h"
#include "core/connected_workflow/validate.h"
#include "core/util/sha256.h"
#include "core/util/strict_json.h"
#include "core/util/uuid.h"

namespace quillo_core::brand_loom {

using company::fail;
using company::or_fail;
using orvane::take_or_throw;

namespace {

// The texts thrown by the checks below. "Frame ownership" is about the saved canvas layout read in
// check_target; "boundary" is the record that isolate stores for each conversation.
constexpr std::string_view kCannotReadFrames = "Could not read frame ownership.";
constexpr std::string_view kNotThisContext = "This frame does not belong to the selected document context.";
constexpr std::string_view kInvalidLayout = "Saved frame ownership is invalid.";
constexpr std::string_view kOtherDocument = "This frame belongs to another document.";
constexpr std::string_view kMissingSlug = "Missing frame ownership.";
constexpr std::string_view kInvalidSlug = "Invalid frame ownership.";
constexpr std::string_view kOtherOrganization =
    "Company context belongs to a different Orvane organization. Choose the company again in Document context.";
constexpr std::string_view kPolicyOfAnotherOrganization = "Company provider policy belongs to another organization.";
constexpr std::string_view kBrandLoomChanged =
    "Brand Loom was disabled or changed for this document. Start a new request.";
constexpr std::string_view kConnectionChanged = "The Orvane connection changed. No Brand Loom result was shared.";
constexpr std::string_view kWorkflowChanged = "Company workflow was disabled or changed. Start a new request.";
constexpr std::string_view kNothingEnabled = "No company context is enabled for this request.";
constexpr std::string_view kNoPolicy = "This request has no fresh company provider authorization.";
constexpr std::string_view kPolicyChanged =
    "Company provider policy changed. Start a new request before using company data.";
constexpr std::string_view kInvalidConversation = "Invalid conversation identity.";
constexpr std::string_view kCannotReadBoundary = "Could not read the frame's remote context boundary.";
constexpr std::string_view kUnreadableBoundary = "The frame's remote context boundary is unreadable.";
constexpr std::string_view kInvalidBoundary = "Invalid remote context boundary.";
constexpr std::string_view kInvalidGeneration = "Invalid remote context generation.";
constexpr std::string_view kCannotSaveBoundary = "Could not save the frame's remote context boundary.";

bool grants_brand_read(const orvane::QuilloConnection& connection) {
  const auto& scopes = connection.scopes;
  return std::find(scopes.begin(), scopes.end(), "brand:read") != scopes.end();
}

// The slug becomes part of a path in check_target. With neither slash nor dot allowed, it stays a
// single folder name.
bool is_slug(std::string_view slug) {
  return !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A frame's number: a JSON integer of at least zero (a float, even a whole one, is not).
std::optional<std::uint64_t> frame_number(const util::json& frame) {
  if (!frame.is_object()) return std::nullopt;
  auto n = frame.find("n");
  if (n == frame.end() || !n->is_number_integer()) return std::nullopt;
  // Unsigned values are taken first because those above the signed 64-bit maximum would not
  // survive the signed read below. That read is left for values held as signed, of which negative
  // ones such as -1 are refused.
  if (n->is_number_unsigned()) return n->get<std::uint64_t>();
  const auto value = n->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Turns a failed Outcome into the exception used throughout this code. A success value is dropped,
// so this suits pure checks.
template <class T>
void or_throw(util::Outcome<T> outcome) {
  if (!outcome) fail(outcome.error);
}

// An empty result means there is nothing to authorize: no target document, or no preference stored
// for the owner. A refusal throws instead, so callers must not treat the two alike.
std::optional<BrandLoomScope> authorize(const std::filesystem::path& vault_root,
                                        const std::optional<std::string>& target_document_id,
                                        const std::optional<std::string>& context_document_id,
                                        orvane::BrandLoomSearch& search, std::string_view provider,
                                        std::string_view auth_mode) {
  if (!target_document_id) return std::nullopt;
  const std::string& target = *target_document_id;
  // The owner is the document whose preferences count. Without a separate context document, the
  // target is its own owner.
  const std::string& owner = context_document_id ? *context_document_id : target;
  // Must precede the reads below; otherwise a frame could be given the company context of a
  // document it does not belong to.
  target_belongs(vault_root, owner, target);

  const std::optional<BrandLoomPreference> knowledge = read(vault_root, owner);
  const std::optional<connected_workflow::WorkflowPreference> bound = connected_workflow::read(vault_root, owner);
  // Returns before `search` is asked anything, so documents without company settings need no
  // connection.
  if (!knowledge && !bound) return std::nullopt;

  const orvane::QuilloConnection connection = take_or_throw(search.connection());
  const std::string& organization = connection.organization.id;
  // Each stored preference is compared with the connected organization by itself. If both exist
  // they must therefore name the same one, and a mixed pair cannot pass.
  if (!grants_brand_read(connection) || (knowledge && knowledge->organization_id != organization) ||
      (bound && bound->organization_id != organization)) {
    fail(kOtherOrganization);
  }
  company::ProviderPolicyResponse policy = take_or_throw(search.provider_policy(provider, auth_mode));
  if (policy.organization_id != organization) fail(kPolicyOfAnotherOrganization);
  // The policy is validated before the workflow is fetched, since the manifest is then checked
  // against it.
  or_throw(connected_workflow::validate_policy(policy.provider_policy, provider, auth_mode));

  BrandLoomScope scope;
  if (bound) {
    company::WorkflowManifest manifest = take_or_throw(search.workflow(bound->site_id, provider, auth_mode));
    or_throw(connected_workflow::validate_manifest(manifest, bound->site_id, organization, policy.provider_policy));
    scope.workflow_preference = *bound;
    scope.workflow = std::move(manifest);
  }
  // With only a workflow bound, the preference is filled in from that binding, because check_scope
  // reads the document and organization from it in either case. The initializer goes by position
  // and must follow the member order of BrandLoomPreference.
  scope.preference = knowledge ? *knowledge
                               : BrandLoomPreference{bound->document_id, bound->organization_id,
                                                     bound->organization_name, bound->revision};
  scope.target_document_id = target;
  scope.connection_id = connection.connection_id;
  // Records whether the preference came from storage. For one filled in from the workflow,
  // check_scope must not look for a stored counterpart.
  scope.knowledge_enabled = knowledge.has_value();
  // Moved only now because validate_manifest above still needed the policy.
  scope.provider_policy = std::move(policy.provider_policy);
  // Reads preferences, connection and policy a second time, so a change made while the scope was
  // being put together is noticed before it is handed out.
  validate_scope(vault_root, scope, search);
  return scope;
}

// Changes nothing and returns normally only if the scope still matches the stored preferences, the
// connection and the policy. The result holds for the moment of the call, so a scope kept for
// longer has to be checked again before use.
void check_scope(const std::filesystem::path& vault_root, const BrandLoomScope& scope,
                 orvane::BrandLoomSearch& search) {
  const BrandLoomPreference& preference = scope.preference;
  target_belongs(vault_root, preference.document_id, scope.target_document_id);
  // A preference that has since been removed reads as empty and compares unequal, so switching the
  // feature off is caught as well as changing it.
  if (scope.knowledge_enabled && read(vault_root, preference.document_id) != preference) fail(kBrandLoomChanged);

  const orvane::QuilloConnection connection = take_or_throw(search.connection());
  // The connection id must match too: another connection is refused even when it belongs to the
  // same organization.
  if (connection.organization.id != preference.organization_id || connection.connection_id != scope.connection_id ||
      !grants_brand_read(connection)) {
    fail(kConnectionChanged);
  }
  if (scope.workflow_preference) {
    // Works like the knowledge comparison above: a removed binding and a changed one are both
    // refused.
    if (connected_workflow::read(vault_root, scope.workflow_preference->document_id) != scope.workflow_preference) {
      fail(kWorkflowChanged);
    }
  } else if (!scope.knowledge_enabled) {
    fail(kNothingEnabled);
  }
  if (!scope.provider_policy) fail(kNoPolicy);
  const company::ProviderPolicy& policy = *scope.provider_policy;
  // Asks with the provider and auth mode recorded in the scope, so the fresh answer concerns the
  // same combination that was authorized.
  const company::ProviderPolicyResponse fresh =
      take_or_throw(search.provider_policy(policy.provider, policy.auth_mode));
  if (fresh.organization_id != preference.organization_id || fresh.provider_policy != policy) fail(kPolicyChanged);
  or_throw(connected_workflow::validate_policy(fresh.provider_policy, policy.provider, policy.auth_mode));
}

// A document belongs to itself, and nothing is read in that case. Any other target must be one of
// the frames listed in the owner's saved layout; the function returns on a match and throws
// otherwise.
void check_target(const std::filesystem::path& vault_root, std::string_view owner, std::string_view target) {
  if (owner == target) return;
  const state::StateStore states = store(vault_root);
  // Hashing gives a key part of fixed length and plain hex digits, whatever characters the
  // document id contains.
  const std::string key = "canvas/" + util::sha256_hex(owner) + "/layout";
  const std::optional<std::string> text = or_fail(kCannotReadFrames, [&] { return states.read(key); });
  if (!text) fail(kNotThisContext);
  const util::json layout = or_fail(kInvalidLayout, [&] { return util::parse_json_noting_repeats(*text).value; });
  if (!layout.is_object()) fail(kOtherDocument);
  // The key already derives from the owner, yet the layout must also name that owner, so a record
  // stored under the wrong key is not accepted.
  const auto document = layout.find("documentId");
  if (document == layout.end() || !document->is_string() || document->get_ref<const std::string&>() != owner) {
    fail(kOtherDocument);
  }
  const auto slug = layout.find("storageSlug");
  if (slug == layout.end() || !slug->is_string()) fail(kMissingSlug);
  const std::string& name = slug->get_ref<const std::string&>();
  if (!is_slug(name)) fail(kInvalidSlug);
  const auto frames = layout.find("frames");
  if (frames != layout.end() && frames->is_array()) {
    // The path is rebuilt from the layout and compared whole: slug "plan" and number 3 give
    // ".quillo/canvas/plan/frame-3.md". The number is printed without leading zeros, so
    // "frame-03.md" does not match. Frames without a usable number are skipped.
    for (const util::json& frame : *frames) {
      const std::optional<std::uint64_t> n = frame_number(frame);
      if (n && ".quillo/canvas/" + name + "/frame-" + std::to_string(*n) + ".md" == target) return;
    }
  }
  fail(kNotThisContext);
}

// The generation a conversation continues under: the stored one while the signature
// is the same, else a new one. Throws BrandLoomError.
std::string generation_for(const std::optional<std::string>& stored, const std::string& signature) {
  if (!stored) return util::random_uuid();
  // A record that is not valid JSON stops the request. Valid JSON of another shape, or with
  // another signature, just leads to a new generation.
  const util::json record = or_fail(kUnreadableBoundary, [&] { return util::parse_json_noting_repeats(*stored).value; });
  if (!record.is_object()) return util::random_uuid();
  const auto kept = record.find("signature");
  if (kept == record.end() || !kept->is_string() || kept->get_ref<const std::string&>() != signature) {
    return util::random_uuid();
  }
  const auto generation = record.find("generation");
  // The signature matched, so this record should continue a conversation. A missing generation is
  // an error here, because quietly starting a new one would hide the damage.
  if (generation == record.end() || !generation->is_string()) fail(kInvalidBoundary);
  return generation->get<std::string>();
}

// Answers the request to use in place of the given one, with the generation as its id. Say a
// conversation runs with scope A, twice without a scope, then with A again: it gets generation G1,
// then G2 for both requests without a scope, then G3. Only the latest signature is stored, so
// returning to A does not bring G1 back.
conversation::ConversationRequest isolate(const std::filesystem::path& vault_root, std::string_view document_id,
                                          const conversation::ConversationRequest& request,
                                          const std::optional<BrandLoomScope>& scope) {
  // Done before the key is built, so an id that is no UUID never becomes part of it.
  const std::optional<std::string> id = util::parse_uuid(request.id);
  if (!id) fail(kInvalidConversation);
  const std::string key = "document-context/" + util::sha256_hex(document_id) + "/conversation-" + *id;
  const state::StateStore states = store(vault_root);
  const std::optional<std::string> stored = or_fail(kCannotReadBoundary, [&] { return states.read(key); });
  // A conversation that has never had company context keeps its own id and leaves no record. Once
  // a record exists, requests without a scope must go on, or they would continue the conversation
  // held with company context.
  if (!scope && !stored) return request;

  // Requests without a scope share one fixed signature, so repeated ones stay in the same
  // generation.
  const std::string signature = util::sha256_hex(scope ? to_text(*scope) : std::string("disabled"));
  std::string generation = generation_for(stored, signature);
  // Covers the stored generation as well, which was only known to be text until now.
  if (!util::parse_uuid(generation)) fail(kInvalidGeneration);
  const util::json record = {{"generation", generation}, {"signature", signature}};
  // Saved before it is returned. If the write fails the request stops; otherwise the next request
  // would not find this generation and would start yet another.
  or_fail(kCannotSaveBoundary, [&] { states.write(key, util::dump(record)); });
  return {std::move(generation), ""};
}

}  // namespace

// The free functions from here on expose the helpers above under their public names. authorize and
// check_scope themselves call validate_scope and target_belongs by these names, so a change to a
// wrapper affects them too.
std::optional<BrandLoomScope> prepare_authorized(const std::filesystem::path& vault_root,
                                                 const std::optional<std::string>& target_document_id,
                                                 const std::optional<std::string>& context_document_id,
                                                 orvane::BrandLoomSearch& search, std::string_view provider,
                                                 std::string_view auth_mode) {
  return authorize(vault_root, target_document_id, context_document_id, search, provider, auth_mode);
}

conversation::ConversationRequest isolate_conversation(const std::filesystem::path& vault_root,
                                                       std::string_view document_id,
                                                       const conversation::ConversationRequest& request,
                                                       const std::optional<BrandLoomScope>& scope) {
  return isolate(vault_root, document_id, request, scope);
}

void validate_scope(const std::filesystem::path& vault_root, const BrandLoomScope& scope,
                    orvane::BrandLoomSearch& search) {
  check_scope(vault_root, scope, search);
}

void target_belongs(const std::filesystem::path& vault_root, std::string_view owner, std::string_view target) {
  check_target(vault_root, owner, target);
}

// The Authorizer methods hold no logic of their own and forward to the free functions. The
// brand_loom:: prefix is essential: inside the class the bare name would find the method itself,
// which would then call itself without end.
std::optional<BrandLoomScope> Authorizer::prepare_authorized(const std::filesystem::path& vault_root,
                                                             const std::optional<std::string>& target_document_id,
                                                             const std::optional<std::string>& context_document_id,
                                                             orvane::BrandLoomSearch& search, std::string_view provider,
                                                             std::string_view auth_mode) const {
  return brand_loom::prepare_authorized(vault_root, target_document_id, context_document_id, search, provider,
                                        auth_mode);
}

conversation::ConversationRequest Authorizer::isolate_conversation(const std::filesystem::path& vault_root,
                                                                   std::string_view document_id,
                                                                   const conversation::ConversationRequest& request,
                                                                   const std::optional<BrandLoomScope>& scope) const {
  return brand_loom::isolate_conversation(vault_root, document_id, request, scope);
}

void Authorizer::validate_scope(const std::filesystem::path& vault_root, const BrandLoomScope& scope,
                                orvane::BrandLoomSearch& search) const {
  brand_loom::validate_scope(vault_root, scope, search);
}

}  // namespace quillo_core::brand_loom

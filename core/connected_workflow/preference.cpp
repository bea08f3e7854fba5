/*
 * Keeps one small JSON record per document in a vault's state store, tying the document to an
 * organization and a site. set checks the document first and the live connection next, then writes
 * either a record or the text null; read looks under the same key and checks the stored text again
 * before returning it. The key is a hash of the document id, so both must be given the same
 * spelling of it. or_fail pairs a step with the text reported when it fails, while errors of the
 * search interface go through take_or_throw.
 */
#include "core/connected_workflow/preference.h"

#include <algorithm>

#include "core/company/error.h"
#include "core/orvane/text_rules.h"
#include "core/state/state.h"
#include "core/util/record.h"
#include "core/util/sha256.h"
#include "core/util/strict_json.h"
#include "core/util/uuid.h"
#include "core/vault/vault.h"

namespace quillo_core::connected_workflow {

using company::fail;
using company::or_fail;

namespace {

// set and read report similar steps with different texts, such as kSetStoreUnavailable and
// kReadStoreUnavailable for opening the store.
constexpr std::string_view kInvalidDocument = "Invalid document.";
constexpr std::string_view kFrameDocument = "Choose the original saved document for company context.";
constexpr std::string_view kWorkspaceUnavailable = "Workspace unavailable.";
constexpr std::string_view kSaveFirst = "Save the document before choosing its company workflow.";
constexpr std::string_view kChooseSite = "Choose an available site.";
constexpr std::string_view kReconnect = "Reconnect with company context access.";
constexpr std::string_view kConnectionChanged = "Orvane connection changed while choosing the company site.";
constexpr std::string_view kSetStoreUnavailable = "Document preferences unavailable.";
constexpr std::string_view kCannotEncode = "Invalid workflow preference.";
constexpr std::string_view kCannotSave = "Could not save company workflow preference.";
constexpr std::string_view kInvalidIdentity = "Invalid document identity.";
constexpr std::string_view kReadStoreUnavailable = "Document preferences are unavailable.";
constexpr std::string_view kCannotRead = "Could not read company workflow preference.";
constexpr std::string_view kTooLarge = "Company workflow preference is too large.";
constexpr std::string_view kUnreadable = "Choose the company workflow again in Document context.";
constexpr std::string_view kNotThisDocument = "Company workflow is bound to another document.";

constexpr std::size_t kMaxSiteId = 256;
constexpr std::size_t kMaxOrganizationId = 256;
constexpr std::size_t kMaxOrganizationName = 1024;

std::optional<WorkflowPreference> parse_stored(std::string_view text) {
  const util::json value = util::parse_strict_json(text);
  // null is what set stores to unbind, so it means no preference and is not a malformed record.
  if (value.is_null()) return std::nullopt;
  return workflow_preference_from_json(value);
}

}  // namespace

util::json to_json(const WorkflowPreference& p) {
  return {{"document_id", p.document_id},
          {"organization_id", p.organization_id},
          {"organization_name", p.organization_name},
          {"revision", p.revision},
          {"site_id", p.site_id}};
}

WorkflowPreference workflow_preference_from_json(const util::json& value) {
  util::JsonFields<util::json> fields(value, "a company workflow preference");
  fields.refuse_unknown({"document_id", "organization_id", "organization_name", "site_id", "revision"});
  // The values follow the field order of WorkflowPreference; all five are strings, so the compiler
  // would not notice a swap.
  return {fields.text("document_id"), fields.text("organization_id"), fields.text("organization_name"),
          fields.text("site_id"), fields.text("revision")};
}

// The ordered type keeps the insertion order below, so revision comes last here, while to_json
// sorts it before site_id.
util::ordered_json write_workflow_preference(const WorkflowPreference& p) {
  util::ordered_json record;
  record["document_id"] = p.document_id;
  record["organization_id"] = p.organization_id;
  record["organization_name"] = p.organization_name;
  record["site_id"] = p.site_id;
  record["revision"] = p.revision;
  return record;
}

std::string to_text(const WorkflowPreference& p) { return util::dump(write_workflow_preference(p)); }

// Hashing gives a path part of 64 hex digits whatever the length of the id or the slashes in it.
std::string key(std::string_view document_id) {
  return "document-context/" + util::sha256_hex(document_id) + "/company-workflow";
}

std::optional<WorkflowPreference> set(const std::filesystem::path& vault_root, std::string_view document_id,
                                      const std::optional<std::string>& site_id, orvane::BrandLoomSearch& search) {
  const vault::DocId id = or_fail(kInvalidDocument, [&] { return vault::DocId::make(document_id); });
  if (document_id.starts_with(".quillo/")) fail(kFrameDocument);
  const vault::Vault vault = or_fail(kWorkspaceUnavailable, [&] { return vault::Vault::open(vault_root); });
  // The content is dropped; the read only shows that the document exists in the vault and can be
  // opened.
  or_fail(kSaveFirst, [&] { (void)vault.read(id); });

  std::optional<WorkflowPreference> value;
  // Unbinding skips this block, so it works without a live connection.
  if (site_id) {
    if (!orvane::bounded(*site_id, kMaxSiteId)) fail(kChooseSite);
    const orvane::QuilloConnection first = orvane::take_or_throw(search.connection());
    if (std::find(first.scopes.begin(), first.scopes.end(), "brand:read") == first.scopes.end()) fail(kReconnect);
    orvane::take_or_throw(search.validate_workflow_site(*site_id));
    // The site check lies between two looks at the connection, so a switch during it is noticed.
    // If the first look gives organization A and the second B, the site may have been checked
    // under B, and nothing is stored.
    const orvane::QuilloConnection second = orvane::take_or_throw(search.connection());
    if (second.connection_id != first.connection_id || second.organization.id != first.organization.id) {
      fail(kConnectionChanged);
    }
    value = WorkflowPreference{std::string(document_id), first.organization.id, first.organization.name, *site_id,
                               util::random_uuid()};
  }
  const state::StateStore states =
      or_fail(kSetStoreUnavailable, [&] { return state::StateStore::open(vault_root); });
  // Unbinding overwrites the entry with null instead of deleting it; read gives nothing in both
  // cases.
  const std::string text = or_fail(kCannotEncode, [&] { return value ? to_text(*value) : std::string("null"); });
  or_fail(kCannotSave, [&] { states.write(key(document_id), text); });
  return value;
}

std::optional<WorkflowPreference> read(const std::filesystem::path& vault_root, std::string_view document_id) {
  // Only the form of the id is checked, as the vault is not opened here.
  or_fail(kInvalidIdentity, [&] { (void)vault::DocId::make(document_id); });
  const state::StateStore states =
      or_fail(kReadStoreUnavailable, [&] { return state::StateStore::open(vault_root); });
  const std::optional<std::string> text = or_fail(kCannotRead, [&] { return states.read(key(document_id)); });
  if (!text) return std::nullopt;
  // Comes before parsing, so an oversized text is never parsed; 8192 bytes still pass and 8193 do
  // not.
  if (text->size() > kMaxStoredPreference) fail(kTooLarge);
  // Parsing and member checks run inside one step, so broken JSON and a wrong set of members give
  // the same text.
  const std::optional<WorkflowPreference> value = or_fail(kUnreadable, [&] { return parse_stored(*text); });
  if (!value) return std::nullopt;
  // Comparing the id catches a record that was stored under this key but names another document.
  // The other conditions cover stored values that are out of bounds or a revision that is not a
  // UUID, and they share the same error text.
  const bool fits = value->document_id == document_id && orvane::bounded(value->organization_id, kMaxOrganizationId) &&
                    orvane::bounded(value->organization_name, kMaxOrganizationName) &&
                    orvane::bounded(value->site_id, kMaxSiteId) && util::parse_uuid(value->revision).has_value();
  if (!fits) fail(kNotThisDocument);
  return value;
}

}  // namespace quillo_core::connected_workflow

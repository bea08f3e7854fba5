/*
 * Keeps one document's company choice as JSON text in the vault's state store. Switching on or off
 * runs its checks first and then replaces the stored value; reading derives the same key from the
 * document id and checks the record again before returning it. Each wrapped step has its own fixed
 * message, so the text a user sees names the step that failed.
 */
#include "core/brand_loom/preference.h"

#include <algorithm>

#include "core/company/error.h"
#include "core/util/record.h"
#include "core/util/sha256.h"
#include "core/util/strict_json.h"
#include "core/util/uuid.h"
#include "core/vault/vault.h"

namespace quillo_core::brand_loom {

using company::fail;
using company::or_fail;

namespace {

constexpr std::string_view kWorkspaceUnavailable = "Workspace is unavailable.";
constexpr std::string_view kInvalidDocument = "Invalid document.";
constexpr std::string_view kOpenSavedDocument = "Open a saved document before enabling Brand Loom.";
constexpr std::string_view kReconnect = "Reconnect Orvane with brand context access.";
constexpr std::string_view kStoreUnavailable = "Could not open document context preferences.";
constexpr std::string_view kCannotEncode = "Could not encode document context.";
constexpr std::string_view kCannotSave = "Could not save document context preferences.";
constexpr std::string_view kInvalidIdentity = "Invalid document context identity.";
constexpr std::string_view kCannotRead = "Could not read document context preferences.";
constexpr std::string_view kUnreadable =
    "Saved Brand Loom preference is unreadable. Choose it again in Document context.";
constexpr std::string_view kNotThisDocument = "Saved Brand Loom context belongs to another document or is invalid.";

// Both limits count bytes, not characters: a name in three-byte UTF-8 characters fits with 341 of
// them (1023 bytes) and is refused with 342 (1026).
constexpr std::size_t kMaxOrganizationId = 256;
constexpr std::size_t kMaxOrganizationName = 1024;

// The stored value: a record, or null for off. Any other text throws.
std::optional<BrandLoomPreference> parse_stored(std::string_view text) {
  const util::json value = util::parse_strict_json(text);
  if (value.is_null()) return std::nullopt;
  return preference_from_json(value);
}

}  // namespace

util::json to_json(const BrandLoomPreference& p) {
  return {{"document_id", p.document_id},
          {"organization_id", p.organization_id},
          {"organization_name", p.organization_name},
          {"revision", p.revision}};
}

BrandLoomPreference preference_from_json(const util::json& value) {
  util::JsonFields<util::json> fields(value, "a Brand Loom preference");
  // This list, the initializer below and both writers have to change together. A member that is
  // written but not listed here would make newly saved records unreadable.
  fields.refuse_unknown({"document_id", "organization_id", "organization_name", "revision"});
  // The values are matched to the struct by position, and all four are strings, so a swapped pair
  // would still compile.
  return {fields.text("document_id"), fields.text("organization_id"), fields.text("organization_name"),
          fields.text("revision")};
}

// The order of these assignments is the key order in the text. The scope's text embeds this record
// and is what a conversation's signature is hashed from, so reordering them would look like a
// changed company context.
util::ordered_json write_preference(const BrandLoomPreference& p) {
  util::ordered_json record;
  record["document_id"] = p.document_id;
  record["organization_id"] = p.organization_id;
  record["organization_name"] = p.organization_name;
  record["revision"] = p.revision;
  return record;
}

std::string to_text(const BrandLoomPreference& p) { return util::dump(write_preference(p)); }

std::string key(std::string_view document_id) {
  // Hashing turns an id of any length, slashes included, into one path segment of 64 hex digits.
  return "document-context/" + util::sha256_hex(document_id) + "/brand-loom";
}

state::StateStore store(const std::filesystem::path& vault_root) {
  return or_fail(kStoreUnavailable, [&] { return state::StateStore::open(vault_root); });
}

std::optional<BrandLoomPreference> set(const std::filesystem::path& vault_root, std::string_view document_id,
                                       const std::optional<orvane::QuilloConnection>& connection) {
  const vault::Vault vault = or_fail(kWorkspaceUnavailable, [&] { return vault::Vault::open(vault_root); });
  const vault::DocId id = or_fail(kInvalidDocument, [&] { return vault::DocId::make(document_id); });
  // Read only to prove that the document exists and is readable; the content is dropped.
  or_fail(kOpenSavedDocument, [&] { (void)vault.read(id); });

  std::optional<BrandLoomPreference> value;
  if (connection) {
    // The revision is drawn anew even when the same organization is chosen again, so a copy taken
    // before the change no longer compares equal.
    value = BrandLoomPreference{std::string(document_id), connection->organization.id, connection->organization.name,
                                util::random_uuid()};
    const auto& scopes = connection->scopes;
    if (std::find(scopes.begin(), scopes.end(), "brand:read") == scopes.end()) fail(kReconnect);
  }
  // Opened after the checks because opening creates a missing store; a refused call returns before
  // that.
  const state::StateStore states = store(vault_root);
  const std::string text = or_fail(kCannotEncode, [&] { return value ? to_text(*value) : std::string("null"); });
  or_fail(kCannotSave, [&] { states.write(key(document_id), text); });
  return value;
}

std::optional<BrandLoomPreference> read(const std::filesystem::path& vault_root, std::string_view document_id) {
  or_fail(kInvalidIdentity, [&] { (void)vault::DocId::make(document_id); });
  const state::StateStore states = store(vault_root);
  const std::optional<std::string> text = or_fail(kCannotRead, [&] { return states.read(key(document_id)); });
  if (!text) return std::nullopt;
  // Damaged text becomes an error here instead of passing for "off". Only a missing entry or a
  // stored `null` gives nothing.
  const std::optional<BrandLoomPreference> value = or_fail(kUnreadable, [&] { return parse_stored(*text); });
  if (!value) return std::nullopt;
  // The id inside the record must match the one asked for, so an entry copied under another
  // document's key is refused. An empty organization name passes, an empty organization id does
  // not.
  const bool fits = value->document_id == document_id && !value->organization_id.empty() &&
                    value->organization_id.size() <= kMaxOrganizationId &&
                    value->organization_name.size() <= kMaxOrganizationName &&
                    util::parse_uuid(value->revision).has_value();
  if (!fits) fail(kNotThisDocument);
  return value;
}

}  // namespace quillo_core::brand_loom

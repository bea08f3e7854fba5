/*
 * Converts the record that ties a document to its remote draft between text and typed form, and
 * checks an operation against that record. Text enters at binding_from_text and reaches
 * read_binding, which hands nested nodes to the other readers; binding_text goes the opposite way
 * through the to_record overloads. The readers test shape only, so an operation whose state is an
 * unlisted word still decodes, and check_operation is the step that refuses it. Each record's keys
 * appear in a list, a reader and a writer, which have to change together.
 */
#include "core/publishing/binding.h"

#include "core/publishing/answers.h"
#include "core/publishing/files.h"

namespace quillo_core::publishing {

namespace {

using util::or_null;
using util::ordered_json;
using util::RecordForm;
using util::RecordNode;
using util::RecordReader;
using util::RecordRules;
using util::UnknownKeys;

// Optional keys are listed too, since a key that is present but not in the list is refused.
constexpr std::string_view kReservationFields[] = {"idempotency_key", "request_hash", "method",
                                                   "path",            "operation_id", "publication_request"};
constexpr std::string_view kOperationFields[] = {
    "operation_id",       "draft_id",  "revision_id",     "state",            "cms_committed", "media_effects",
    "uploaded_asset_ids", "permalink", "remote_revision", "inventory_status", "error_code",    "updated_at"};
constexpr std::string_view kReceiptFields[] = {"asset_id", "draft_id", "status", "sha256",
                                               "bytes",    "mime",     "width",  "height"};
constexpr std::string_view kBindingFields[] = {"schema_version",
                                               "vault_identity",
                                               "document_id",
                                               "client_document_uuid",
                                               "origin",
                                               "organization_id",
                                               "actor_id",
                                               "site_id",
                                               "publish_target_id",
                                               "draft_id",
                                               "last_local_hash",
                                               "last_uploaded_hash",
                                               "revision_id",
                                               "operation_id",
                                               "operation_key",
                                               "last_verified_remote_revision",
                                               "reservations",
                                               "assets",
                                               "last_operation"};

// Because unknown keys are refused, a key added to a to_record overload but not to its list would
// produce text that binding_from_text can no longer read.
constexpr RecordRules kReservation{kReservationFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kOperation{kOperationFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kReceipt{kReceiptFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kBinding{kBindingFields, UnknownKeys::Refuse, RecordForm::Object};

// A state missing from this list makes check_operation refuse the operation, although
// read_operation decodes it.
constexpr std::string_view kOperationStates[] = {"queued",   "uploading_assets",    "writing_cms", "verifying", "reconciling",
                                        "verified", "verification_failed", "failed",      "cancelled", "conflict"};
constexpr std::string_view kMediaEffects[] = {"none", "uploading", "uploaded", "unknown"};
constexpr std::string_view kInventoryStatuses[] = {"pending", "registered", "repair_needed"};

// Matched as an exact prefix, letter case included, so a permalink that begins with HTTPS in
// capitals is refused.
constexpr std::string_view kSecureScheme = "https://";
constexpr std::size_t kLongestPermalink = 4096;

// The std::map is walked in ascending key order, so equal maps give the same output whatever order
// their entries were added in. An empty map becomes an empty object rather than null, which suits
// read_binding, where both maps are read as required fields. The type of Record picks the
// to_record overload.
template <class Record>
ordered_json map_record(const std::map<std::string, Record>& items) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, item] : items) out[key] = to_record(item);
  return out;
}

}  // namespace

Reservation read_reservation(const RecordNode& node) {
  RecordReader r(node, kReservation);
  // The last member starts empty and is set only if the lookup yields a node, so a missing request
  // body stays distinct from one that is an empty object. The body is kept as generic JSON and its
  // contents are not examined here.
  Reservation reservation{r.text("idempotency_key"), r.text("request_hash"), r.text("method"), r.text("path"),
                          r.optional_text("operation_id"), std::nullopt};
  if (auto body = r.optional_field("publication_request")) reservation.publication_request = util::as_any(*body);
  return reservation;
}

PublishOperation read_operation(const RecordNode& node) {
  RecordReader r(node, kOperation);
  // Holds three cases: true, false and not stated. The last is written back as null, so it never
  // turns into false on a round trip.
  std::optional<bool> committed;
  if (auto flag = r.optional_field("cms_committed")) committed = util::as_boolean(*flag);
  // Members are filled by position. draft_id and revision_id are both text, so swapping their
  // lines would compile and silently exchange the two ids.
  return PublishOperation{r.text("operation_id"),
                          r.text("draft_id"),
                          r.text("revision_id"),
                          r.text("state"),
                          committed,
                          r.text("media_effects"),
                          r.texts("uploaded_asset_ids"),
                          r.optional_text("permalink"),
                          r.optional_text("remote_revision"),
                          r.text("inventory_status"),
                          r.optional_text("error_code"),
                          r.text("updated_at")};
}

// No value set is applied to status and no digest format to sha256; a caller that depends on
// either has to test it.
AssetReceipt read_receipt(const RecordNode& node) {
  RecordReader r(node, kReceipt);
  return AssetReceipt{r.text("asset_id"),
                      r.text("draft_id"),
                      r.text("status"),
                      r.text("sha256"),
                      r.number<std::uint64_t>("bytes"),
                      r.text("mime"),
                      r.number<std::uint64_t>("width"),
                      r.number<std::uint64_t>("height")};
}

PublicationBinding read_binding(const RecordNode& node) {
  RecordReader r(node, kBinding);
  PublicationBinding binding;
  // The number only has to fit 0 to 255; this reader does not compare it with a known version.
  binding.schema_version = r.number<std::uint8_t>("schema_version");
  binding.vault_identity = r.text("vault_identity");
  binding.document_id = r.text("document_id");
  binding.client_document_uuid = r.text("client_document_uuid");
  binding.origin = r.text("origin");
  binding.organization_id = r.text("organization_id");
  binding.actor_id = r.text("actor_id");
  binding.site_id = r.text("site_id");
  binding.publish_target_id = r.text("publish_target_id");
  binding.draft_id = r.optional_text("draft_id");
  binding.last_local_hash = r.optional_text("last_local_hash");
  binding.last_uploaded_hash = r.optional_text("last_uploaded_hash");
  binding.revision_id = r.optional_text("revision_id");
  binding.operation_id = r.optional_text("operation_id");
  binding.operation_key = r.optional_text("operation_key");
  binding.last_verified_remote_revision = r.optional_text("last_verified_remote_revision");
  // Each entry goes through its own reader, and an error thrown there leaves read_binding as well,
  // so one malformed reservation or receipt fails the whole binding instead of being skipped.
  binding.reservations = util::as_map(r.field("reservations"), read_reservation);
  binding.assets = util::as_map(r.field("assets"), read_receipt);
  if (auto last = r.optional_field("last_operation")) binding.last_operation = read_operation(*last);
  return binding;
}

util::Outcome<PublicationBinding> binding_from_text(std::string_view text) {
  try {
    return util::Outcome<PublicationBinding>::ok(util::read_record_text(text, read_binding));
  } catch (const util::RecordError& error) {
    return util::Outcome<PublicationBinding>::fail(error.what());
  }
}

ordered_json to_record(const Reservation& reservation) {
  // An ordered object keeps insertion order, so the sequence of these assignments fixes the key
  // order of the written text, and moving a line changes its bytes.
  ordered_json out = ordered_json::object();
  out["idempotency_key"] = reservation.idempotency_key;
  out["request_hash"] = reservation.request_hash;
  out["method"] = reservation.method;
  out["path"] = reservation.path;
  // An absent value is written as null instead of being dropped, so a reservation always has the
  // same six keys.
  out["operation_id"] = or_null(reservation.operation_id);
  out["publication_request"] = or_null(reservation.publication_request);
  return out;
}

ordered_json to_record(const PublishOperation& operation) {
  ordered_json out = ordered_json::object();
  out["operation_id"] = operation.operation_id;
  out["draft_id"] = operation.draft_id;
  out["revision_id"] = operation.revision_id;
  out["state"] = operation.state;
  out["cms_committed"] = or_null(operation.cms_committed);
  out["media_effects"] = operation.media_effects;
  out["uploaded_asset_ids"] = operation.uploaded_asset_ids;
  out["permalink"] = or_null(operation.permalink);
  out["remote_revision"] = or_null(operation.remote_revision);
  out["inventory_status"] = operation.inventory_status;
  out["error_code"] = or_null(operation.error_code);
  out["updated_at"] = operation.updated_at;
  return out;
}

ordered_json to_record(const AssetReceipt& receipt) {
  ordered_json out = ordered_json::object();
  out["asset_id"] = receipt.asset_id;
  out["draft_id"] = receipt.draft_id;
  out["status"] = receipt.status;
  out["sha256"] = receipt.sha256;
  out["bytes"] = receipt.bytes;
  out["mime"] = receipt.mime;
  out["width"] = receipt.width;
  out["height"] = receipt.height;
  return out;
}

ordered_json to_record(const PublicationBinding& binding) {
  ordered_json out = ordered_json::object();
  out["schema_version"] = binding.schema_version;
  out["vault_identity"] = binding.vault_identity;
  out["document_id"] = binding.document_id;
  out["client_document_uuid"] = binding.client_document_uuid;
  out["origin"] = binding.origin;
  out["organization_id"] = binding.organization_id;
  out["actor_id"] = binding.actor_id;
  out["site_id"] = binding.site_id;
  out["publish_target_id"] = binding.publish_target_id;
  out["draft_id"] = or_null(binding.draft_id);
  out["last_local_hash"] = or_null(binding.last_local_hash);
  out["last_uploaded_hash"] = or_null(binding.last_uploaded_hash);
  out["revision_id"] = or_null(binding.revision_id);
  out["operation_id"] = or_null(binding.operation_id);
  out["operation_key"] = or_null(binding.operation_key);
  out["last_verified_remote_revision"] = or_null(binding.last_verified_remote_revision);
  out["reservations"] = map_record(binding.reservations);
  out["assets"] = map_record(binding.assets);
  // Both branches of the conditional need one type, hence the explicit null value. The operation
  // becomes a record of its own before it is nested.
  out["last_operation"] = binding.last_operation ? to_record(*binding.last_operation) : ordered_json(nullptr);
  return out;
}

std::string binding_text(const PublicationBinding& binding) { return util::record_text(to_record(binding)); }

// The generic value sorts its keys, so the order laid down by to_record is not kept in this form.
util::json to_value(const PublishOperation& operation) { return util::record_value(to_record(operation)); }
util::json to_value(const AssetReceipt& receipt) { return util::record_value(to_record(receipt)); }

Delivery<void> check_operation(const PublishOperation& operation, const PublicationBinding& binding) {
  // The test for a present draft_id must stay first, because the next term dereferences it. A
  // binding without a draft therefore refuses every operation, as does one whose draft differs
  // from the operation's.
  const bool sound = binding.draft_id && operation.draft_id == *binding.draft_id && one_of(operation.state, kOperationStates) &&
                     one_of(operation.media_effects, kMediaEffects) &&
                     one_of(operation.inventory_status, kInventoryStatuses);
  if (!sound) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  // Reached only with a matching draft and listed values, so an operation with both an unlisted
  // state and a malformed id reports kInvalidOrOversizedResponse, not kInvalidResourceId. draft_id
  // has no format test here; it has already been matched to the binding's own.
  if (!valid_id(operation.operation_id) || !valid_id(operation.revision_id)) {
    return Delivery<void>::fail(failure(kInvalidResourceId));
  }
  // An absent permalink passes, but an empty one is present, lacks the scheme and fails. The
  // length is in bytes and includes the scheme: 8 bytes of scheme plus 4088 more make 4096 and
  // pass, and one byte more is refused.
  if (operation.permalink && (!operation.permalink->starts_with(kSecureScheme) ||
                              operation.permalink->size() > kLongestPermalink)) {
    return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  return Delivery<void>::ok();
}

}  // namespace quillo_core::publishing

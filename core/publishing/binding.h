#pragma once
// The records of a document's local delivery state: the whole state of one
// document (PublicationBinding, the content of its binding file), a remembered
// delivery write (Reservation), a publication operation as the service reports it
// (PublishOperation) and an image the service confirmed (AssetReceipt).
//
// Written as compact JSON with every key in declared order, an absent optional as
// null. Read with the record kit's rules: an undeclared or repeated key refuses the
// record, an optional key may be missing or null (both none), integers are unsigned
// JSON integers without fraction or exponent. A binding text is outside input
// (vaults are copied and synced), so it goes through the strict reader, whose depth
// cap keeps hostile nesting in `publication_request` from ever becoming a value.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/publishing/errors.h"
#include "core/util/json.h"
#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

struct Reservation {
  std::string idempotency_key;  // random UUID sent with every attempt of this request
  std::string request_hash;     // hash of the method, path and body; the map key
  std::string method;           // as sent, in capitals
  std::string path;             // as sent, resource ids filled in
  std::optional<std::string> operation_id;       // reported by the service for this request
  std::optional<util::json> publication_request;  // body of a start or restore, kept to resend

  friend bool operator==(const Reservation&, const Reservation&) = default;
};

struct PublishOperation {
  std::string operation_id;
  std::string draft_id;
  std::string revision_id;
  std::string state;                   // checked by check_operation, not by reading
  std::optional<bool> cms_committed;   // none: not known
  std::string media_effects;           // checked by check_operation
  std::vector<std::string> uploaded_asset_ids;
  std::optional<std::string> permalink;  // checked by check_operation
  std::optional<std::string> remote_revision;
  std::string inventory_status;  // checked by check_operation
  std::optional<std::string> error_code;
  std::string updated_at;  // as the service states it, never interpreted

  friend bool operator==(const PublishOperation&, const PublishOperation&) = default;
};

struct AssetReceipt {
  std::string asset_id;
  std::string draft_id;
  std::string status;  // only "ready" receipts are kept in a binding
  std::string sha256;  // of the image bytes, lower-case hex
  std::uint64_t bytes = 0;
  std::string mime;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  friend bool operator==(const AssetReceipt&, const AssetReceipt&) = default;
};

struct PublicationBinding {
  std::uint8_t schema_version = 1;
  std::string vault_identity;
  std::string document_id;
  std::string client_document_uuid;
  std::string origin;
  std::string organization_id;
  std::string actor_id;
  std::string site_id;
  std::string publish_target_id;
  std::optional<std::string> draft_id;
  std::optional<std::string> last_local_hash;
  std::optional<std::string> last_uploaded_hash;
  std::optional<std::string> revision_id;
  std::optional<std::string> operation_id;
  std::optional<std::string> operation_key;  // without operation_id: the outcome is not known
  std::optional<std::string> last_verified_remote_revision;
  // Sorted maps, so an unchanged binding is written to identical bytes.
  std::map<std::string, Reservation> reservations;  // by request hash
  std::map<std::string, AssetReceipt> assets;       // by image hash
  std::optional<PublishOperation> last_operation;

  friend bool operator==(const PublicationBinding&, const PublicationBinding&) = default;
};

// Record readers (for decode and for reading a binding text); they throw
// util::RecordError.
Reservation read_reservation(const util::RecordNode& node);
PublishOperation read_operation(const util::RecordNode& node);
AssetReceipt read_receipt(const util::RecordNode& node);
PublicationBinding read_binding(const util::RecordNode& node);

// A binding file's text read through the strict reader: repeated keys refused,
// nothing but white space after the object. The error is the decoding error's
// text, never shown (the binding file turns it into its own error).
util::Outcome<PublicationBinding> binding_from_text(std::string_view text);

// The records in declared order with nulls (the binding file and the binding reply).
util::ordered_json to_record(const Reservation& reservation);
util::ordered_json to_record(const PublishOperation& operation);
util::ordered_json to_record(const AssetReceipt& receipt);
util::ordered_json to_record(const PublicationBinding& binding);
// The compact text of the binding file.
std::string binding_text(const PublicationBinding& binding);

// The same keys as generic values (ascending keys), for action replies.
util::json to_value(const PublishOperation& operation);
util::json to_value(const AssetReceipt& receipt);

// Accepts or refuses an operation the service returned, in this order: the binding
// has a draft and the operation belongs to it; `state`, `media_effects` and
// `inventory_status` are in their value sets; `operation_id` and `revision_id` are
// resource ids (kInvalidResourceId); `permalink` is absent or "https://" and 8 to
// 4096 bytes. The other failures are kInvalidOrOversizedResponse. Comparisons are
// exact, letter case included.
Delivery<void> check_operation(const PublishOperation& operation, const PublicationBinding& binding);

}  // namespace quillo_core::publishing

#pragma once
// The Brand Loom preference of one document: which organization's knowledge the
// agent may search for it. Saved per document in the vault's state store (JSON text
// of the record, or `null` when switched off) and copied into the company scope of
// an agent request.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/orvane/connection.h"
#include "core/state/state.h"
#include "core/util/json.h"

namespace quillo_core::brand_loom {

struct BrandLoomPreference {
  std::string document_id;
  std::string organization_id;
  std::string organization_name;
  std::string revision;  // a random UUID, new at every change

  bool operator==(const BrandLoomPreference&) const = default;
};

// The JSON object value (keys in ascending byte order).
util::json to_json(const BrandLoomPreference& preference);
// Reads the object back: the four members required and strings, no other member.
// Throws util::JsonFieldError.
BrandLoomPreference preference_from_json(const util::json& value);
// The record with its keys in field order, and its compact JSON text.
util::ordered_json write_preference(const BrandLoomPreference& preference);
std::string to_text(const BrandLoomPreference& preference);

// "document-context/{hash}/brand-loom", the hash the lower-case hex SHA-256 of the
// id exactly as given.
std::string key(std::string_view document_id);

// The vault's state store (created when missing). Throws BrandLoomError "Could not
// open document context preferences." when its folder cannot be made.
state::StateStore store(const std::filesystem::path& vault_root);

// Switches Brand Loom on for the document (a connection given: for its
// organization) or off (none), after checking, in order: the vault at the root, the
// id, that the document can be read, and that the connection may read brand
// context. Writes the whole value atomically only when every check passed. Returns
// the stored record, or nothing when switched off. Throws BrandLoomError.
std::optional<BrandLoomPreference> set(const std::filesystem::path& vault_root, std::string_view document_id,
                                       const std::optional<orvane::QuilloConnection>& connection);

// The document's saved preference: nothing when never set or switched off. The
// document itself need not exist. Throws BrandLoomError.
std::optional<BrandLoomPreference> read(const std::filesystem::path& vault_root, std::string_view document_id);

}  // namespace quillo_core::brand_loom

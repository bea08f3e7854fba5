#pragma once
// The company article workflow preference of one document: the site of the live
// connection's organization whose workflow manifest agent requests for the document
// fetch. Saved per document in the vault's state store (JSON text of the record, or
// `null` when unbound) and carried in the company scope of an agent request.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/orvane/company_search.h"
#include "core/util/json.h"

namespace quillo_core::connected_workflow {

struct WorkflowPreference {
  std::string document_id;
  std::string organization_id;
  std::string organization_name;
  std::string site_id;
  std::string revision;  // a random UUID, new at every change

  bool operator==(const WorkflowPreference&) const = default;
};

// The longest stored value that is read back, in bytes.
inline constexpr std::size_t kMaxStoredPreference = 8192;

// The JSON object value (keys in ascending byte order).
util::json to_json(const WorkflowPreference& preference);
// Reads the object back: the five members required and strings, no other member.
// Throws util::JsonFieldError.
WorkflowPreference workflow_preference_from_json(const util::json& value);
// The record with its keys in field order, and its compact JSON text.
util::ordered_json write_workflow_preference(const WorkflowPreference& preference);
std::string to_text(const WorkflowPreference& preference);

// "document-context/{hash}/company-workflow", the hash the lower-case hex SHA-256
// of the id exactly as given.
std::string key(std::string_view document_id);

// Binds the document to `site_id` of the live connection's organization, or unbinds
// it (no site), after checking, in order: the id (canvas frame documents refused),
// the vault at the root, that the document can be read, the site id, the live
// connection and its brand-context access, that the site is in the current
// workspace, and that the connection did not change meanwhile. Writes the whole
// value atomically only when every check passed. Returns the stored record, or
// nothing when unbound. Throws company::BrandLoomError; the search interface's
// texts pass unchanged.
std::optional<WorkflowPreference> set(const std::filesystem::path& vault_root, std::string_view document_id,
                                      const std::optional<std::string>& site_id, orvane::BrandLoomSearch& search);

// The document's saved preference: nothing when never set or unbound. The document
// itself need not exist. Throws company::BrandLoomError.
std::optional<WorkflowPreference> read(const std::filesystem::path& vault_root, std::string_view document_id);

}  // namespace quillo_core::connected_workflow

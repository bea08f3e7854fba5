#pragma once
// The company article workflow manifest of one site, as held in the company scope of
// an agent request, and its source receipts.
//
// Only the record shapes live here; the checks that decide whether a manifest may be
// used belong to the workflow validation. The embedded provider policy is kept as the
// JSON object it was read as.
#include <cstdint>
#include <string>
#include <vector>

#include "core/util/json.h"

namespace quillo_core::connected_workflow {

// One company source the workflow was prepared from.
struct SourceReceipt {
  std::string source_id;
  std::string version;
  std::string scope;  // "organization" or "site" once validated

  bool operator==(const SourceReceipt&) const = default;
};

struct WorkflowManifest {
  std::uint8_t schema_version = 0;
  std::string organization_id;
  std::string site_id;
  std::string workflow_id;
  std::string title;
  std::string instruction_version;
  std::string instructions;
  std::vector<std::string> allowed_tools;  // order kept
  util::json output_schema;                // any JSON value as read
  util::json provider_policy;              // the policy object as read
  std::vector<SourceReceipt> source_receipts;  // order kept

  bool operator==(const WorkflowManifest&) const = default;
};

// JSON object values, keys in ascending byte order.
util::json to_json(const SourceReceipt& receipt);
util::json to_json(const WorkflowManifest& manifest);

// Read back from JSON values: every member required, no other member, each of its
// JSON type (`schema_version` an integer from 0 to 255, `provider_policy` an object,
// `output_schema` any value). Throws util::JsonFieldError.
SourceReceipt receipt_from_json(const util::json& value);
WorkflowManifest manifest_from_json(const util::json& value);

}  // namespace quillo_core::connected_workflow

#pragma once
// What the Orvane service says about a company's rules for its data in agent
// requests: the provider policy of one model route, and the company article
// workflow manifest of one site with its source receipts.
//
// Reading (JSON text of a service reply, or a JSON value read back from the agent
// host's parameters, by the same code): objects only; an undeclared key or a
// repeated key is refused; every key is required but `reason_code`, whose missing
// and null both mean absent; texts are strings, `allowed` a boolean,
// `schema_version` an integer from 0 to 255 written without sign, fraction or
// exponent, `output_schema` any JSON value. A breach anywhere throws
// util::RecordError and nothing is read. Sizes and contents are the validators'
// (core/connected_workflow/validate.h).
//
// Writing: every key, an absent `reason_code` as null. As JSON text the keys come
// in the order of the fields below; as a JSON value every object has its keys in
// ascending byte order (a receipt: scope, source_id, version). Writing a record and
// reading it back gives an equal record. Equality compares every field,
// `output_schema` as JSON values; copies are deep.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::company {

// Whether the company allows its data through one route (provider and authentication method).
struct ProviderPolicy {
  std::string revision;
  std::string provider;
  std::string auth_mode;
  bool allowed = false;
  std::optional<std::string> reason_code;

  bool operator==(const ProviderPolicy&) const = default;
};

// The reply of the provider-policy request (only read, never written).
struct ProviderPolicyResponse {
  std::string organization_id;
  ProviderPolicy provider_policy;

  bool operator==(const ProviderPolicyResponse&) const = default;
};

// One company source the workflow was prepared from.
struct SourceReceipt {
  std::string source_id;
  std::string version;
  std::string scope;  // "organization" or "site" once validated

  bool operator==(const SourceReceipt&) const = default;
};

// The company article workflow of one site for one route.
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
  ProviderPolicy provider_policy;
  std::vector<SourceReceipt> source_receipts;  // order kept

  bool operator==(const WorkflowManifest&) const = default;
};

// The record readers, for the record kit (util::read_record_text / read_record_value).
ProviderPolicy read_policy(const util::RecordNode& node);
ProviderPolicyResponse read_policy_response(const util::RecordNode& node);
SourceReceipt read_receipt(const util::RecordNode& node);
WorkflowManifest read_manifest(const util::RecordNode& node);

// The records with their keys in declared order (util::record_text / record_value).
util::ordered_json write_policy(const ProviderPolicy& policy);
util::ordered_json write_receipt(const SourceReceipt& receipt);
util::ordered_json write_manifest(const WorkflowManifest& manifest);

// Shorthands. Readers throw util::RecordError.
ProviderPolicy policy_from_text(std::string_view text);
ProviderPolicy policy_from_json(const util::json& value);
ProviderPolicyResponse policy_response_from_text(std::string_view text);
SourceReceipt receipt_from_text(std::string_view text);
WorkflowManifest manifest_from_text(std::string_view text);
WorkflowManifest manifest_from_json(const util::json& value);
// The compact JSON text, keys in declared order.
std::string to_text(const ProviderPolicy& policy);
std::string to_text(const SourceReceipt& receipt);
std::string to_text(const WorkflowManifest& manifest);
// The JSON value, keys in ascending byte order.
util::json to_json(const ProviderPolicy& policy);
util::json to_json(const SourceReceipt& receipt);
util::json to_json(const WorkflowManifest& manifest);

}  // namespace quillo_core::company

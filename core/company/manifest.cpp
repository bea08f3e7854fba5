/*
 * Turns policy, receipt and manifest records into structs and back. Each record has one reader
 * over a RecordNode, and those that are written have one writer giving ordered JSON. Nested
 * records go through the same functions, so a policy follows the same rules alone or inside a
 * manifest. The shorthands at the end feed text or JSON values to the readers and render what the
 * writers return.
 */
#include "core/company/manifest.h"

namespace quillo_core::company {

namespace {

// Undeclared keys are refused, so these lists decide what can be read. A new field must be added
// to its list, its reader and its writer together, or a record written here would no longer read
// back.
constexpr std::string_view kPolicyFields[] = {"revision", "provider", "auth_mode", "allowed", "reason_code"};
constexpr std::string_view kResponseFields[] = {"organization_id", "provider_policy"};
constexpr std::string_view kReceiptFields[] = {"source_id", "version", "scope"};
constexpr std::string_view kManifestFields[] = {
    "schema_version", "organization_id", "site_id",       "workflow_id",     "title",          "instruction_version",
    "instructions",   "allowed_tools",   "output_schema", "provider_policy", "source_receipts"};

constexpr util::RecordRules rules(std::span<const std::string_view> fields) {
  return {fields, util::UnknownKeys::Refuse, util::RecordForm::Object};
}

}  // namespace

ProviderPolicy read_policy(const util::RecordNode& node) {
  util::RecordReader r(node, rules(kPolicyFields));
  // The values fill the struct by position, and the first three are strings, so the order here
  // must follow the declaration; a swap would compile unnoticed.
  return {r.text("revision"), r.text("provider"), r.text("auth_mode"), r.boolean("allowed"),
          r.optional_text("reason_code")};
}

ProviderPolicyResponse read_policy_response(const util::RecordNode& node) {
  util::RecordReader r(node, rules(kResponseFields));
  return {r.text("organization_id"), read_policy(r.field("provider_policy"))};
}

SourceReceipt read_receipt(const util::RecordNode& node) {
  util::RecordReader r(node, rules(kReceiptFields));
  return {r.text("source_id"), r.text("version"), r.text("scope")};
}

WorkflowManifest read_manifest(const util::RecordNode& node) {
  util::RecordReader r(node, rules(kManifestFields));
  // The manifest is built in a local, so a field that throws partway leaves the caller with no
  // partly filled record.
  WorkflowManifest m;
  m.schema_version = r.number<std::uint8_t>("schema_version");
  m.organization_id = r.text("organization_id");
  m.site_id = r.text("site_id");
  m.workflow_id = r.text("workflow_id");
  m.title = r.text("title");
  m.instruction_version = r.text("instruction_version");
  m.instructions = r.text("instructions");
  m.allowed_tools = r.texts("allowed_tools");
  m.output_schema = util::as_any(r.field("output_schema"));
  m.provider_policy = read_policy(r.field("provider_policy"));
  m.source_receipts = util::as_list(r.field("source_receipts"), read_receipt);
  return m;
}

util::ordered_json write_policy(const ProviderPolicy& p) {
  // ordered_json keeps insertion order, so the order of these lines is the key order of the text,
  // and moving one changes the output of to_text. An absent reason code is written as null, which
  // read_policy takes as absent again, keeping the round trip equal.
  return {{"revision", p.revision},
          {"provider", p.provider},
          {"auth_mode", p.auth_mode},
          {"allowed", p.allowed},
          {"reason_code", util::or_null(p.reason_code)}};
}

util::ordered_json write_receipt(const SourceReceipt& r) {
  return {{"source_id", r.source_id}, {"version", r.version}, {"scope", r.scope}};
}

util::ordered_json write_manifest(const WorkflowManifest& m) {
  // Starting from an array writes a manifest without receipts as [], which reads back as an empty
  // list; a default JSON value would be null.
  util::ordered_json receipts = util::ordered_json::array();
  for (const SourceReceipt& r : m.source_receipts) receipts.push_back(write_receipt(r));
  return {{"schema_version", m.schema_version},
          {"organization_id", m.organization_id},
          {"site_id", m.site_id},
          {"workflow_id", m.workflow_id},
          {"title", m.title},
          {"instruction_version", m.instruction_version},
          {"instructions", m.instructions},
          {"allowed_tools", m.allowed_tools},
          {"output_schema", m.output_schema},
          {"provider_policy", write_policy(m.provider_policy)},
          {"source_receipts", std::move(receipts)}};
}

// Text and JSON values go through the same reader, so a rule changed in a reader applies to both
// forms.
ProviderPolicy policy_from_text(std::string_view text) { return util::read_record_text(text, read_policy); }
ProviderPolicy policy_from_json(const util::json& value) { return util::read_record_value(value, read_policy); }
ProviderPolicyResponse policy_response_from_text(std::string_view text) {
  return util::read_record_text(text, read_policy_response);
}
SourceReceipt receipt_from_text(std::string_view text) { return util::read_record_text(text, read_receipt); }
WorkflowManifest manifest_from_text(std::string_view text) { return util::read_record_text(text, read_manifest); }
WorkflowManifest manifest_from_json(const util::json& value) { return util::read_record_value(value, read_manifest); }

// Both forms start from one writer: record_text keeps its key order, while record_value gives the
// sorted value, so a field added to the writer reaches both.
std::string to_text(const ProviderPolicy& policy) { return util::record_text(write_policy(policy)); }
std::string to_text(const SourceReceipt& receipt) { return util::record_text(write_receipt(receipt)); }
std::string to_text(const WorkflowManifest& manifest) { return util::record_text(write_manifest(manifest)); }
util::json to_json(const ProviderPolicy& policy) { return util::record_value(write_policy(policy)); }
util::json to_json(const SourceReceipt& receipt) { return util::record_value(write_receipt(receipt)); }
util::json to_json(const WorkflowManifest& manifest) { return util::record_value(write_manifest(manifest)); }

}  // namespace quillo_core::company

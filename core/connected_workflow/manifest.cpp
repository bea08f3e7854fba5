/*
 * Converts workflow manifests and their source receipts to JSON values and back. Both directions
 * spell out the same member names, so a new member has to be added to the struct, the writer, the
 * list of known names and the reader together. Each manifest conversion hands the entries of
 * source_receipts to the matching receipt conversion.
 */
#include "core/connected_workflow/manifest.h"

#include "core/util/json_fields.h"

namespace quillo_core::connected_workflow {

using util::json;
using Fields = util::JsonFields<json>;

json to_json(const SourceReceipt& r) { return {{"scope", r.scope}, {"source_id", r.source_id}, {"version", r.version}}; }

json to_json(const WorkflowManifest& m) {
  json receipts = json::array();
  for (const SourceReceipt& r : m.source_receipts) receipts.push_back(to_json(r));
  // A braced list made up of pairs that start with a string becomes a JSON object, not an array.
  return {{"allowed_tools", m.allowed_tools},
          {"instruction_version", m.instruction_version},
          {"instructions", m.instructions},
          {"organization_id", m.organization_id},
          {"output_schema", m.output_schema},
          {"provider_policy", m.provider_policy},
          {"schema_version", m.schema_version},
          {"site_id", m.site_id},
          {"source_receipts", std::move(receipts)},
          {"title", m.title},
          {"workflow_id", m.workflow_id}};
}

SourceReceipt receipt_from_json(const json& value) {
  Fields fields(value, "a source receipt");
  fields.refuse_unknown({"source_id", "version", "scope"});
  // The values follow the field order of SourceReceipt; as all three are strings, a swap would
  // still compile.
  return {fields.text("source_id"), fields.text("version"), fields.text("scope")};
}

WorkflowManifest manifest_from_json(const json& value) {
  Fields fields(value, "a workflow manifest");
  fields.refuse_unknown({"schema_version", "organization_id", "site_id", "workflow_id", "title",
                         "instruction_version", "instructions", "allowed_tools", "output_schema",
                         "provider_policy", "source_receipts"});
  WorkflowManifest m;
  const json& version = fields.required("schema_version");
  // The range is tested before the narrowing cast, which would turn 256 into 0. An unsigned value
  // too large for int64, such as 18446744073709551615, converts to -1 and is refused as negative.
  if (!version.is_number_integer() || version.get<std::int64_t>() < 0 || version.get<std::int64_t>() > 255) {
    Fields::wrong_type(version, "schema_version", "an integer from 0 to 255");
  }
  m.schema_version = static_cast<std::uint8_t>(version.get<std::int64_t>());
  m.organization_id = fields.text("organization_id");
  m.site_id = fields.text("site_id");
  m.workflow_id = fields.text("workflow_id");
  m.title = fields.text("title");
  m.instruction_version = fields.text("instruction_version");
  m.instructions = fields.text("instructions");
  for (const json& tool : fields.array("allowed_tools")) m.allowed_tools.push_back(Fields::as_text(tool, "allowed_tools"));
  m.output_schema = fields.required("output_schema");
  m.provider_policy = fields.object("provider_policy");
  for (const json& r : fields.array("source_receipts")) m.source_receipts.push_back(receipt_from_json(r));
  return m;
}

}  // namespace quillo_core::connected_workflow

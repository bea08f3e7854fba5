/*
 * Writes a company scope in two JSON forms and reads it back strictly. to_json gives a value with
 * sorted keys, while to_text fixes the key order by its assignments; reading goes by member name,
 * so order does not matter there. Absent optional parts are written as null in both forms. A new
 * field has to be added to both writers and to the reader, including its list of accepted names.
 */
#include "core/brand_loom/scope.h"

#include "core/util/record.h"
#include "core/util/strict_json.h"

namespace quillo_core::brand_loom {

using util::json;

namespace {
template <class T, class F>
json optional_json(const std::optional<T>& value, F&& to) {
  return value ? to(*value) : json(nullptr);
}

// A member read by the record kit, its failure worded like the scope's own.
template <class F>
auto record_member(const json& value, std::string_view name, F&& read) {
  // Only RecordError is reworded, other exceptions pass through. A failure "x" while reading the
  // workflow becomes "invalid field `workflow`: x".
  try {
    return read(value);
  } catch (const util::RecordError& e) {
    throw util::JsonFieldError("invalid field `" + std::string(name) + "`: " + e.what());
  }
}
}  // namespace

json to_json(const BrandLoomScope& s) {
  // to_json is an overloaded name, which cannot be passed to a template as it stands; each lambda
  // picks the overload by its parameter type.
  auto bound = [](const connected_workflow::WorkflowPreference& p) { return connected_workflow::to_json(p); };
  auto policy = [](const company::ProviderPolicy& p) { return company::to_json(p); };
  auto manifest = [](const company::WorkflowManifest& m) { return company::to_json(m); };
  return {{"connection_id", s.connection_id},
          {"knowledge_enabled", s.knowledge_enabled},
          {"preference", to_json(s.preference)},
          {"provider_policy", optional_json(s.provider_policy, policy)},
          {"target_document_id", s.target_document_id},
          {"workflow", optional_json(s.workflow, manifest)},
          {"workflow_preference", optional_json(s.workflow_preference, bound)}};
}

BrandLoomScope scope_from_json(const json& value) {
  util::JsonFields<json> fields(value, "a company scope");
  fields.refuse_unknown({"preference", "target_document_id", "connection_id", "knowledge_enabled", "provider_policy",
                         "workflow_preference", "workflow"});
  // Filled member by member and returned only when all have been read, so a failure part way
  // leaves the caller without a half-read scope.
  BrandLoomScope s;
  s.preference = preference_from_json(fields.required("preference"));
  s.target_document_id = fields.text("target_document_id");
  s.connection_id = fields.text("connection_id");
  s.knowledge_enabled = fields.boolean("knowledge_enabled");
  // A null pointer from the lookup leaves the member unset; the same holds for the two below.
  if (const json* p = fields.optional("provider_policy")) {
    s.provider_policy = record_member(*p, "provider_policy", company::policy_from_json);
  }
  if (const json* p = fields.optional("workflow_preference")) {
    s.workflow_preference = record_member(*p, "workflow_preference", connected_workflow::workflow_preference_from_json);
  }
  if (const json* w = fields.optional("workflow")) {
    s.workflow = record_member(*w, "workflow", company::manifest_from_json);
  }
  return s;
}

BrandLoomScope scope_from_json_text(std::string_view text) { return scope_from_json(util::parse_strict_json(text)); }

std::string to_text(const BrandLoomScope& s) {
  // Both arms are made ordered_json so that the nested records keep their own field order as well.
  auto written = [](const auto& value, auto write) { return value ? util::ordered_json(write(*value)) : util::ordered_json(nullptr); };
  // A conversation's signature is the hash of this text, so key order matters as much as the
  // values. The preference's revision is part of it: saving the same organization again yields a
  // new text and with it a new signature.
  util::ordered_json out;
  out["preference"] = write_preference(s.preference);
  out["target_document_id"] = s.target_document_id;
  out["connection_id"] = s.connection_id;
  out["knowledge_enabled"] = s.knowledge_enabled;
  out["provider_policy"] = written(s.provider_policy, company::write_policy);
  out["workflow_preference"] = written(s.workflow_preference, connected_workflow::write_workflow_preference);
  out["workflow"] = written(s.workflow, company::write_manifest);
  return util::dump(out);
}

}  // namespace quillo_core::brand_loom

#pragma once
// The company scope: what one agent request is authorized to use of its company's
// context. Made when the request is authorized, carried through the agent host's
// prompt parameters as a JSON value, read back by the tool server and compared with
// the scope it checked, so writing and reading back must give an equal scope.
#include <optional>
#include <string>
#include <string_view>

#include "core/brand_loom/preference.h"
#include "core/company/manifest.h"
#include "core/connected_workflow/preference.h"
#include "core/util/json.h"

namespace quillo_core::brand_loom {

struct BrandLoomScope {
  // The owner document's Brand Loom preference (or one made from its workflow
  // preference when only a workflow is bound).
  BrandLoomPreference preference;
  std::string target_document_id;
  std::string connection_id;
  bool knowledge_enabled = false;
  std::optional<company::ProviderPolicy> provider_policy;
  std::optional<connected_workflow::WorkflowPreference> workflow_preference;
  std::optional<company::WorkflowManifest> workflow;

  // Deep equality of all seven members.
  bool operator==(const BrandLoomScope&) const = default;
};

// The JSON object value: every member written (absent ones as null), keys in
// ascending byte order at every level.
util::json to_json(const BrandLoomScope& scope);

// Reads a scope back from its JSON value: `preference`, `target_document_id`,
// `connection_id` and `knowledge_enabled` required, the other three missing or null
// for absent, no other member, nested records by their own rules. Throws
// util::JsonFieldError.
BrandLoomScope scope_from_json(const util::json& value);
// The same from JSON text, which the strict reader parses first (a repeated member
// anywhere refused). Throws util::JsonFieldError or util::StrictJsonError.
BrandLoomScope scope_from_json_text(std::string_view text);

// The compact JSON text with every key in field order at every level (each nested
// record in its own field order, the output schema's keys sorted), absent members
// and an absent reason code as null: what a conversation's signature is taken over.
std::string to_text(const BrandLoomScope& scope);

}  // namespace quillo_core::brand_loom

#pragma once
// What an agent request with company context carries besides its scope: the
// context-status receipt shown to the user before the agent runs, and the company
// instructions put ahead of the prompt. Both only read the scope and cannot fail.
#include <string>

#include "core/brand_loom/scope.h"
#include "core/util/json.h"

namespace quillo_core::brand_loom {

// The receipt object: `instruction_version`, `message`, `provider_policy_revision`,
// `sources`, `status` ("ready") and `workflow_id`, keys in ascending byte order. The
// workflow members are null (and `sources` empty) without a workflow, the revision
// null without a provider policy.
util::json receipt(const BrandLoomScope& scope);

// The company instructions: the Brand Loom guidance without a workflow; with one, the
// company workflow block (title, instruction version, instructions, declared tools
// and the output schema as compact JSON with sorted keys).
std::string instructions(const BrandLoomScope& scope);

}  // namespace quillo_core::brand_loom

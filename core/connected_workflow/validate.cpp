/*
 * Turns the field checks on a provider policy and a workflow manifest into one outcome: success,
 * or one of the five fixed texts in the header. The manifest check compares the embedded policy
 * with the one passed in but does not ask whether that policy allows anything, so a caller has to
 * run the policy check on it first. Nothing is kept between calls.
 */
#include "core/connected_workflow/validate.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/agent_tools/tools.h"
#include "core/orvane/text_rules.h"

namespace quillo_core::connected_workflow {

namespace {

using Result = util::Outcome<void>;

constexpr std::string_view kProviders[] = {"anthropic", "openai", "openai-codex", "google", "google-gemini-cli"};
constexpr std::size_t kMaxRevisionBytes = 256;
constexpr std::size_t kMaxReasonBytes = 128;
constexpr std::size_t kMaxLabelBytes = 256;  // title, instruction version, receipt fields
constexpr std::size_t kMaxInstructionsBytes = 16000;
constexpr std::size_t kMaxOutputSchemaBytes = 16000;
constexpr std::size_t kMaxTools = 4;
constexpr std::size_t kMaxReceipts = 32;

Result refused(std::string_view text) { return Result::fail(std::string(text)); }

bool known_tools(const std::vector<std::string>& tools) {
  if (tools.empty() || tools.size() > kMaxTools) return false;
  // The set holds views into `tools`, which outlives it. A second insert of the same name reports
  // false, so a list naming one tool twice is refused at its second entry.
  std::set<std::string_view> seen;
  for (const std::string& tool : tools) {
    if (!agent_tools::is_workflow_tool(tool)) return false;
    if (!seen.insert(tool).second) return false;
  }
  return true;
}

bool valid_receipt(const company::SourceReceipt& r) {
  return orvane::bounded(r.source_id, kMaxLabelBytes) && orvane::bounded(r.version, kMaxLabelBytes) &&
         (r.scope == "organization" || r.scope == "site");
}

}  // namespace

Result validate_policy(const company::ProviderPolicy& policy, std::string_view provider, std::string_view auth_mode) {
  if (std::ranges::find(kProviders, provider) == std::end(kProviders)) return refused(kUnsupportedProvider);
  const bool well_formed = (auth_mode == "oauth" || auth_mode == "api_key") && policy.provider == provider &&
                           policy.auth_mode == auth_mode && orvane::bounded(policy.revision, kMaxRevisionBytes) &&
                           (!policy.reason_code || orvane::bounded(*policy.reason_code, kMaxReasonBytes));
  if (!well_formed) return refused(kInvalidPolicy);
  // Tested last, so the company's refusal is reported only for a policy that matches this route. A
  // policy naming another provider gives kInvalidPolicy even when its `allowed` is false.
  if (!policy.allowed) return refused(kPolicyRefuses);
  return Result::ok();
}

Result validate_manifest(const company::WorkflowManifest& m, std::string_view site_id, std::string_view organization_id,
                         const company::ProviderPolicy& policy) {
  const bool header_valid = m.schema_version == 1 && m.organization_id == organization_id && m.site_id == site_id &&
                            m.workflow_id == "company-article-v1" && orvane::bounded(m.title, kMaxLabelBytes) &&
                            orvane::bounded(m.instruction_version, kMaxLabelBytes) && !m.instructions.empty() &&
                            m.instructions.size() <= kMaxInstructionsBytes && m.provider_policy == policy &&
                            known_tools(m.allowed_tools) && m.output_schema.is_object();
  if (!header_valid) return refused(kInvalidManifest);
  // The length is that of the compact text in bytes, and is empty when the text cannot be made, so
  // it has to be tested before the comparison below reads it.
  auto schema_bytes = util::dump_length_if_utf8(m.output_schema);
  if (!schema_bytes) return refused(kInvalidOutputSchema);
  // A schema of exactly 16,000 bytes passes and one of 16,001 is refused. An empty receipt list
  // passes, because all_of holds for no elements.
  if (*schema_bytes > kMaxOutputSchemaBytes || m.source_receipts.size() > kMaxReceipts ||
      !std::ranges::all_of(m.source_receipts, valid_receipt)) {
    return refused(kInvalidManifest);
  }
  return Result::ok();
}

}  // namespace quillo_core::connected_workflow

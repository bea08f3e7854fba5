#pragma once
// A valid provider policy and workflow manifest (organization "org-1", site
// "site-1", route openai + api_key) for tests of the company-context records.
#include "core/connected_workflow/manifest.h"

namespace quillo_test {

inline quillo_core::connected_workflow::ProviderPolicy sample_policy() {
  return {"r1", "openai", "api_key", true, std::nullopt};
}

inline quillo_core::connected_workflow::WorkflowManifest sample_manifest() {
  quillo_core::connected_workflow::WorkflowManifest m;
  m.schema_version = 1;
  m.organization_id = "org-1";
  m.site_id = "site-1";
  m.workflow_id = "company-article-v1";
  m.title = "Launch posts";
  m.instruction_version = "v7";
  m.instructions = "Write plainly.\n\tNo hype.";
  m.allowed_tools = {"stored_site_audit", "company_knowledge"};
  m.output_schema = quillo_core::util::json::parse(
      R"({"type":"object","required":["title"],"properties":{"title":{"type":"string","x":"é\n"}}})");
  m.provider_policy = sample_policy();
  m.source_receipts = {{"handbook", "3", "organization"}, {"style", "1", "site"}};
  return m;
}

}  // namespace quillo_test

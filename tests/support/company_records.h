#pragma once
// A valid provider policy, workflow manifest and company scope (organization
// "org-1", site "site-1", route openai + api_key) for tests of the company context.
#include "core/brand_loom/scope.h"
#include "core/company/manifest.h"

namespace quillo_test {

inline quillo_core::company::ProviderPolicy sample_policy() {
  return {"r1", "openai", "api_key", true, std::nullopt};
}

inline quillo_core::company::WorkflowManifest sample_manifest() {
  quillo_core::company::WorkflowManifest m;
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

// A scope of document "notes/a.md" with Brand Loom search on; with the sample
// workflow (tools "stored_site_audit" and "company_knowledge") when asked.
inline quillo_core::brand_loom::BrandLoomScope sample_scope(bool with_workflow) {
  quillo_core::brand_loom::BrandLoomScope s;
  s.preference = {"notes/a.md", "org-1", "Acme", "0b7f9f7e-2c59-4a55-9a4b-1f0d3c7a9e11"};
  s.target_document_id = "notes/a.md";
  s.connection_id = "conn-9";
  s.knowledge_enabled = true;
  s.provider_policy = sample_policy();
  if (with_workflow) {
    s.workflow_preference = {"notes/a.md", "org-1", "Acme", "site-1", "5c1d0f43-8c7e-4f8a-9a63-0e2b6d4f7a21"};
    s.workflow = sample_manifest();
  }
  return s;
}

}  // namespace quillo_test

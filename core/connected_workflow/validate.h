#pragma once
// Whether a fetched provider policy and workflow manifest let company data into one
// agent request. Pure functions: no lock, no input or output, nothing changed.
#include <string_view>

#include "core/company/manifest.h"
#include "core/util/outcome.h"

namespace quillo_core::connected_workflow {

inline constexpr std::string_view kUnsupportedProvider = "Company context does not support this provider.";
inline constexpr std::string_view kInvalidPolicy = "Orvane returned an invalid provider policy. Retry the request.";
inline constexpr std::string_view kPolicyRefuses =
    "Your company does not allow this provider and authentication method for its data. Choose an allowed account "
    "or disable company context to write locally.";
inline constexpr std::string_view kInvalidManifest =
    "Company workflow metadata changed or is invalid. Retry before sending company data.";
inline constexpr std::string_view kInvalidOutputSchema = "Invalid workflow output schema.";

// Checks `policy` for the request's route (`provider`, `auth_mode`), the first
// failure deciding:
// 1. `provider` must be one of anthropic, openai, openai-codex, google,
//    google-gemini-cli (exact bytes), whatever the policy holds: kUnsupportedProvider;
// 2. `auth_mode` is oauth or api_key, the policy names the same provider and
//    method, `revision` is 1 to 256 bytes and a present `reason_code` 1 to 128
//    bytes, both free of control characters: otherwise kInvalidPolicy;
// 3. `allowed` is true: otherwise kPolicyRefuses.
util::Outcome<void> validate_policy(const company::ProviderPolicy& policy, std::string_view provider,
                                    std::string_view auth_mode);

// Checks `manifest` against the document's workflow site, the organization the
// request is authorized for and the policy the same request fetched (and
// validate_policy accepted). Every failure is kInvalidManifest except an output
// schema that cannot be written as JSON text (a string in it is not UTF-8), which
// is kInvalidOutputSchema. In order: schema version 1; organization and site ids
// equal; workflow id "company-article-v1"; title and instruction version 1 to 256
// bytes without control characters; instructions 1 to 16,000 bytes (any
// characters); the embedded policy equal to `policy`; 1 to 4 tools, each a
// company workflow tool (agent_tools::is_workflow_tool), none twice; the output
// schema an object whose compact text is at most 16,000 bytes; at most 32 receipts,
// each with a source id and a version of 1 to 256 bytes without control characters
// and a scope "organization" or "site".
util::Outcome<void> validate_manifest(const company::WorkflowManifest& manifest, std::string_view site_id,
                                      std::string_view organization_id, const company::ProviderPolicy& policy);

}  // namespace quillo_core::connected_workflow

#pragma once
// The service's company data for company context: the workflow manifest of a site
// for one model route, the company's provider policy for that route, and a Brand
// Loom search of the company's knowledge. Each is one authorized GET whose reply is
// then checked against the request and the connection that fetched it.
#include <cstddef>
#include <string_view>

#include "core/company/brand_loom_result.h"
#include "core/company/manifest.h"
#include "core/orvane/request.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kWorkflowMismatch = "Company workflow organization mismatch.";
inline constexpr std::string_view kPolicyMismatch = "Company policy organization mismatch.";
inline constexpr std::string_view kChooseWorkspaceSite = "Choose a site from the current Orvane workspace.";
inline constexpr std::string_view kWorkflowToolUnavailable = "This company workflow tool is not available.";
inline constexpr std::string_view kUnreadableAudit = "Could not read stored audit.";
inline constexpr std::string_view kUnreadableInventory = "Could not read site article inventory.";

inline constexpr std::string_view kProviderPolicyPath = "/api/quillo/v1/provider-policy";
inline constexpr std::string_view kBrandLoomSearchPath = "/api/quillo/v1/brand-loom/search";

inline constexpr std::size_t kWorkflowReplyCap = 64 * 1024;
inline constexpr std::size_t kProviderPolicyReplyCap = 16 * 1024;
inline constexpr std::size_t kBrandLoomReplyCap = 128 * 1024;

using WorkflowReply =
    ServiceReply<company::WorkflowManifest, company::read_manifest, kWorkflowReplyCap>;
using ProviderPolicyReply = ServiceReply<company::ProviderPolicyResponse,
                                         company::read_policy_response, kProviderPolicyReplyCap>;
using BrandLoomReply = ServiceReply<company::BrandLoomResult, company::read_result, kBrandLoomReplyCap>;

}  // namespace quillo_core::orvane

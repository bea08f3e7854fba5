#pragma once
// The fixed texts of a service request that did not succeed, one per outcome. The
// token request and the authorized requests share them.
#include <string_view>

namespace quillo_core::orvane {

inline constexpr std::string_view kUnreachable = "Orvane is unreachable; local drafts remain available";
inline constexpr std::string_view kRejectedParameters = "Orvane rejected the request parameters";
inline constexpr std::string_view kAuthorizationExpired = "Orvane authorization expired or was revoked";
inline constexpr std::string_view kAccessDenied = "Orvane denied access to this resource";
inline constexpr std::string_view kResourceUnavailable = "Orvane resource is unavailable";
inline constexpr std::string_view kBeyondDesktopLimits =
    "Orvane cannot provide this resource within the desktop limits. Open it in Orvane.";
inline constexpr std::string_view kRedirectRefused = "Orvane redirect refused";
inline constexpr std::string_view kRequestFailed = "Orvane request failed";
// A 200 reply whose body is too long, broken off or not UTF-8; one that is not the
// record the request expects.
inline constexpr std::string_view kInvalidOrOversizedResponse = "Invalid or oversized Orvane response";
inline constexpr std::string_view kInvalidResponse = "Invalid Orvane response";

// The text for a request that got `status` (0: no response at all): 400, 401, 403,
// 404 and 409 have their own, 300 to 399 is a refused redirect, anything else (2xx
// the request did not expect and every 5xx included) "Orvane request failed".
std::string_view status_text(long status);

}  // namespace quillo_core::orvane

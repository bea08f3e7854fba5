/*
 * Maps a request's status number to its fixed text; the range test for redirects runs only after
 * the exact numbers have failed to match.
 */
#include "core/orvane/service_texts.h"

namespace quillo_core::orvane {

std::string_view status_text(long status) {
  switch (status) {
    case 0: return kUnreachable;
    case 400: return kRejectedParameters;
    case 401: return kAuthorizationExpired;
    case 403: return kAccessDenied;
    case 404: return kResourceUnavailable;
    case 409: return kBeyondDesktopLimits;
    default: return status >= 300 && status <= 399 ? kRedirectRefused : kRequestFailed;
  }
}

}  // namespace quillo_core::orvane

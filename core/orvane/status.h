#pragma once
// The connection status the front end polls (orvane_status and the other Orvane
// commands reply with it).
//
// JSON form: an object with the keys kind, origin, stage, connection,
// authorization_url, error in that order; an absent field is left out (never null).
#include <optional>
#include <string>
#include <string_view>

#include "core/orvane/connection.h"
#include "core/util/json.h"

namespace quillo_core::orvane {

// The kinds of status.
inline constexpr std::string_view kDisconnected = "disconnected";  // nothing saved, no error to report
inline constexpr std::string_view kAuthorizing = "authorizing";    // a browser sign-in is pending
inline constexpr std::string_view kConnected = "connected";        // a saved connection exists
inline constexpr std::string_view kExpired = "expired";  // the service refused it; it was removed
inline constexpr std::string_view kFailed = "failed";    // the last operation failed, nothing usable shown

struct OrvaneConnectionStatus {
  std::string kind{kDisconnected};
  std::string origin;                            // the client's origin
  std::optional<std::string> stage;              // during a sign-in: "browser", "token_exchange", "workspace"
  std::optional<QuilloConnection> connection;    // the connection described (normally the saved one)
  std::optional<std::string> authorization_url;  // the sign-in address, in stage "browser"
  std::optional<std::string> error;              // the last error, in the user's words

  bool operator==(const OrvaneConnectionStatus&) const = default;
};

util::ordered_json write_status(const OrvaneConnectionStatus& status);

}  // namespace quillo_core::orvane

#pragma once
// The one way delivery reaches the network: `PublishingTransport`, the connection a
// delivery runs under (`PublishingIdentity`) and the signed image upload grant
// (`AssetGrant`). The delivery logic above it never sees a token, an HTTP status or
// the Orvane client's state; the implementation over the Orvane client is
// orvane_transport.h, tests use tests/support/fake_delivery.h.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/orvane/connection.h"
#include "core/publishing/errors.h"
#include "core/util/json.h"

namespace quillo_core::publishing {

// Every delivery request path begins with this.
inline constexpr std::string_view kDeliveryApiPrefix = "/api/quillo/v1/";

// The connection a delivery runs under, read once at its start. Two identities are
// equal only when every field is, the scopes element by element in order.
struct PublishingIdentity {
  std::string origin;                  // the service origin every request URL starts with
  orvane::QuilloConnection connection; // who, in which organization, with which scopes
  std::uint64_t epoch = 0;             // the client's login attempt counter when it was read

  bool operator==(const PublishingIdentity&) const = default;
};

// A signed upload instruction handed out with an image registration.
struct AssetGrant {
  std::string url;                             // destination of the transfer
  std::string method;                          // only "PUT" is used
  std::map<std::string, std::string> headers;  // sent as given, in ascending name order
  std::string expires_at;                      // grant_not_expired's grammar
  std::uint64_t max_bytes = 0;                 // the largest transfer allowed

  bool operator==(const AssetGrant&) const = default;
};

class PublishingTransport {
 public:
  virtual ~PublishingTransport() = default;

  // The connection as it stands now.
  virtual Delivery<PublishingIdentity> identity() = 0;
  // One request of the delivery API under `identity`: its parsed JSON answer, or why
  // there is none. POST and PUT need the saved idempotency `key`.
  virtual Delivery<util::json> request(const PublishingIdentity& identity, std::string_view method,
                                       std::string_view path, const std::optional<util::json>& body,
                                       const std::optional<std::string>& key) = 0;
  // Sends `bytes` to the grant's destination, carrying none of the connection's
  // credentials.
  virtual Delivery<void> upload(const PublishingIdentity& identity, const AssetGrant& grant,
                                std::string_view bytes) = 0;
};

// True when `expires_at` ("YYYY-MM-DDTHH:MM:SS[.fraction]Z", pieces not necessarily
// zero-padded, each with an optional sign) names a time after `now_seconds` (whole
// seconds since the Unix epoch). Years 1970 to 9999; a day past its month's end
// counts on into the next month. A grant that expires in the current second is
// expired; anything that does not parse is too.
bool grant_not_expired(std::string_view expires_at, std::uint64_t now_seconds);

// The error built from a service error answer (any status but 2xx and 3xx): the
// "error" object's code when it is usable (at most 80 bytes of A-Z and "_"), else
// DELIVERY_FAILED; always the local message of that code; its boolean "retryable";
// its "request_id" and "operation_id" when they are resource ids.
PublishingError service_error(const util::json& answer);

}  // namespace quillo_core::publishing

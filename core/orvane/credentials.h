#pragma once
// The saved connection: the connection record with its OAuth tokens, kept in the
// secret store under an account name derived from its identity.
//
// JSON form (the stored value): a compact object with the keys origin,
// connection, access, refresh, expires_at in that order; when read, all five are
// required, undeclared keys are ignored, and a repeated key or a value of the
// wrong kind makes it unreadable (util::RecordError).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/orvane/connection.h"
#include "core/util/record.h"

namespace quillo_core::orvane {

// The longest access or refresh token, in bytes.
inline constexpr std::size_t kMaxTokenBytes = 16384;

struct Credentials {
  std::string origin;           // the service origin the connection belongs to
  QuilloConnection connection;  // whom the tokens belong to
  std::string access;           // the OAuth access token (a bearer token)
  std::string refresh;          // the OAuth refresh token
  std::uint64_t expires_at = 0; // when `access` expires, in seconds since the Unix epoch

  // The secret-store account name of this connection: "connection:" and the
  // lower-case hexadecimal SHA-256 of the compact JSON array [origin, user id,
  // connection id]. The same connection at the same origin always gets the same
  // name; the names, organization and scopes do not take part.
  std::string account() const;

  bool operator==(const Credentials&) const = default;
};

Credentials read_credentials(const util::RecordNode& node);
util::ordered_json write_credentials(const Credentials& credentials);

}  // namespace quillo_core::orvane

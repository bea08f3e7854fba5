#pragma once
// The token endpoint's reply: the body of a successful token request.
//
// JSON form: an object with access_token, refresh_token, token_type, expires_in and
// scope, all required; undeclared keys are ignored; a repeated key or a value of the
// wrong kind makes it unreadable (util::RecordError).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::orvane {

// The client id Quillo signs in and refreshes with.
inline constexpr std::string_view kClientId = "orvane-quillo";
inline constexpr std::string_view kInvalidTokenResponse = "Invalid Orvane token response";
// The longest token lifetime accepted, in seconds (365 days).
inline constexpr std::uint64_t kMaxTokenLifetime = 31'536'000;

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  std::uint64_t expires_in = 0;  // seconds
  std::string scope;             // the granted scopes, separated by white space
};

TokenResponse read_token_response(const util::RecordNode& node);

// The scopes of a `scope` text: split at runs of white space, leading and trailing
// white space ignored.
std::vector<std::string> split_scopes(std::string_view scope);

// The checks of a read reply, in order, each failing with "Invalid Orvane token
// response": both tokens 1 to 16,384 bytes with no control character; the type
// "bearer" in any ASCII case; the lifetime 1 to 31,536,000 seconds; the scopes pass
// known_scopes.
util::Outcome<void> check_token_response(const TokenResponse& reply);

}  // namespace quillo_core::orvane

/*
 * Handles the token reply in two steps: read_token_response settles which fields are there and of
 * what kind, and check_token_response then judges their values. split_scopes turns the scope text
 * into the list that the check passes to known_scopes. Reading alone accepts a lifetime of zero,
 * so a caller must run the check before using a reply.
 */
#include "core/orvane/token.h"

#include "core/orvane/credentials.h"
#include "core/orvane/scopes.h"
#include "core/orvane/text_rules.h"

namespace quillo_core::orvane {

namespace {

constexpr std::string_view kFields[] = {"access_token", "refresh_token", "token_type", "expires_in", "scope"};
constexpr util::RecordRules kRules{kFields, util::UnknownKeys::Ignore, util::RecordForm::Object};

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Lengths are compared first, which keeps kBearer[i] in range. "Bearer" passes; "bearer " has 7
// bytes, not 6, and fails.
bool is_bearer(std::string_view type) {
  constexpr std::string_view kBearer = "bearer";
  if (type.size() != kBearer.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBearer[i]) return false;
  }
  return true;
}

}  // namespace

TokenResponse read_token_response(const util::RecordNode& node) {
  util::RecordReader r(node, kRules);
  return {r.text("access_token"), r.text("refresh_token"), r.text("token_type"),
          r.number<std::uint64_t>("expires_in"), r.text("scope")};
}

std::vector<std::string> split_scopes(std::string_view scope) {
  std::vector<std::string> scopes;
  std::size_t i = 0;
  while (i < scope.size()) {
    while (i < scope.size() && is_white_space(scope[i])) ++i;
    std::size_t end = i;
    while (end < scope.size() && !is_white_space(scope[end])) ++end;
    // For " a b " the rounds give "a" from 1 to 2 and "b" from 3 to 4; in the last, i and end both
    // reach 5, so no empty scope is added.
    if (end > i) scopes.emplace_back(scope.substr(i, end - i));
    i = end;
  }
  return scopes;
}

util::Outcome<void> check_token_response(const TokenResponse& reply) {
  // The upper bound on expires_in also keeps the sum small when credentials adds it to the current
  // time.
  const bool valid = bounded(reply.access_token, kMaxTokenBytes) && bounded(reply.refresh_token, kMaxTokenBytes) &&
                     is_bearer(reply.token_type) && reply.expires_in >= 1 && reply.expires_in <= kMaxTokenLifetime &&
                     known_scopes(split_scopes(reply.scope));
  if (!valid) return util::Outcome<void>::fail(std::string(kInvalidTokenResponse));
  return util::Outcome<void>::ok();
}

}  // namespace quillo_core::orvane

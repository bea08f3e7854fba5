#pragma once
// The connection records: what the service says a sign-in grants (which user, in
// which organization, under which connection id, with which scopes). They travel
// in the connection reply, inside the saved credentials and in the status reply,
// always in the same JSON form: an object keyed by field name, keys written in
// the order below; when read, undeclared keys are ignored and a missing key, a
// repeated key or a value of the wrong kind fails (util::RecordError).
#include <string>
#include <string_view>
#include <vector>

#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kInvalidConnection = "Invalid Orvane connection";
// The longest display name or organization name, in bytes.
inline constexpr std::size_t kMaxNameBytes = 1024;

struct QuilloUser {
  std::string id;
  std::string display_name;
  bool operator==(const QuilloUser&) const = default;
};

struct QuilloOrganization {
  std::string id;
  std::string name;
  bool operator==(const QuilloOrganization&) const = default;
};

// The identity of a connection is (connection_id, user.id, organization.id); the
// names and scopes may change between requests.
struct QuilloConnection {
  std::string connection_id;
  QuilloUser user;
  QuilloOrganization organization;
  std::vector<std::string> scopes;
  bool operator==(const QuilloConnection&) const = default;
};

QuilloUser read_user(const util::RecordNode& node);
QuilloOrganization read_organization(const util::RecordNode& node);
QuilloConnection read_connection(const util::RecordNode& node);
util::ordered_json write_user(const QuilloUser& user);
util::ordered_json write_organization(const QuilloOrganization& organization);
util::ordered_json write_connection(const QuilloConnection& connection);

// The connection's own rules, the first failure deciding: connection_id, the
// user's id and the organization's id must each be an Orvane identifier ("Invalid
// Orvane identifier"); then the two names must be at most 1,024 bytes (empty is
// fine) and the scopes must pass known_scopes ("Invalid Orvane
// connection").
util::Outcome<void> validate_connection(const QuilloConnection& connection);

}  // namespace quillo_core::orvane

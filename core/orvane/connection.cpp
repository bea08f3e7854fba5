/*
 * Converts the user, organization and connection records to and from JSON, and checks a
 * connection's content. The connection's reader and writer pass the nested records to those of the
 * user and the organization. Reading only settles the shape and reports by throwing, while
 * validate_connection returns its verdict, so a record that was read still has to be validated
 * separately. Each key appears in a field list, a reader and a writer, and the three must change
 * together.
 */
#include "core/orvane/connection.h"

#include "core/orvane/scopes.h"
#include "core/orvane/text_rules.h"

namespace quillo_core::orvane {

namespace {

constexpr std::string_view kUserFields[] = {"id", "display_name"};
constexpr std::string_view kOrganizationFields[] = {"id", "name"};
constexpr std::string_view kConnectionFields[] = {"connection_id", "user", "organization", "scopes"};

constexpr util::RecordRules rules(std::span<const std::string_view> fields) {
  return {fields, util::UnknownKeys::Ignore, util::RecordForm::Object};
}

}  // namespace

QuilloUser read_user(const util::RecordNode& node) {
  util::RecordReader r(node, rules(kUserFields));
  // The members are filled by position. Both are strings, so swapping them in the struct would
  // still compile and would exchange id and name.
  return {r.text("id"), r.text("display_name")};
}

QuilloOrganization read_organization(const util::RecordNode& node) {
  util::RecordReader r(node, rules(kOrganizationFields));
  return {r.text("id"), r.text("name")};
}

QuilloConnection read_connection(const util::RecordNode& node) {
  util::RecordReader r(node, rules(kConnectionFields));
  // A braced list is evaluated from left to right, so with several bad fields the first one here
  // decides the error.
  return {r.text("connection_id"), read_user(r.field("user")), read_organization(r.field("organization")),
          r.texts("scopes")};
}

util::ordered_json write_user(const QuilloUser& user) {
  // The JSON library makes an object of this list because each element is a pair that starts with
  // a string.
  return {{"id", user.id}, {"display_name", user.display_name}};
}

util::ordered_json write_organization(const QuilloOrganization& organization) {
  return {{"id", organization.id}, {"name", organization.name}};
}

util::ordered_json write_connection(const QuilloConnection& connection) {
  return {{"connection_id", connection.connection_id},
          {"user", write_user(connection.user)},
          {"organization", write_organization(connection.organization)},
          {"scopes", connection.scopes}};
}

util::Outcome<void> validate_connection(const QuilloConnection& connection) {
  for (const std::string* identifier : {&connection.connection_id, &connection.user.id, &connection.organization.id}) {
    if (auto valid = id(*identifier); !valid) return valid;
  }
  // The sizes count bytes, not characters: 1,024 passes and 1,025 fails.
  if (connection.user.display_name.size() > kMaxNameBytes || connection.organization.name.size() > kMaxNameBytes ||
      !known_scopes(connection.scopes)) {
    return util::Outcome<void>::fail(std::string(kInvalidConnection));
  }
  return util::Outcome<void>::ok();
}

}  // namespace quillo_core::orvane

#include "core/orvane/credentials.h"

#include "core/util/sha256.h"

namespace quillo_core::orvane {

namespace {

constexpr std::string_view kFields[] = {"origin", "connection", "access", "refresh", "expires_at"};
constexpr util::RecordRules kRules{kFields, util::UnknownKeys::Ignore, util::RecordForm::Object};

}  // namespace

std::string Credentials::account() const {
  // nlohmann's compact strings are exactly the digest's string form: \" and \\,
  // the short escapes for \b \t \n \f \r, \u00xx for other characters below
  // U+0020, everything else (slash, non-ASCII) as its UTF-8 bytes.
  std::string identity = util::dump(util::json::array({origin, connection.user.id, connection.connection_id}));
  return "connection:" + util::sha256_hex(identity);
}

Credentials read_credentials(const util::RecordNode& node) {
  util::RecordReader r(node, kRules);
  return {r.text("origin"), read_connection(r.field("connection")), r.text("access"), r.text("refresh"),
          r.number<std::uint64_t>("expires_at")};
}

util::ordered_json write_credentials(const Credentials& credentials) {
  return {{"origin", credentials.origin},
          {"connection", write_connection(credentials.connection)},
          {"access", credentials.access},
          {"refresh", credentials.refresh},
          {"expires_at", credentials.expires_at}};
}

}  // namespace quillo_core::orvane

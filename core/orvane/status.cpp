/*
 * Builds the JSON object for a connection status, adding optional fields only when they are set
 * and leaving the connection's own form to write_connection.
 */
#include "core/orvane/status.h"

namespace quillo_core::orvane {

util::ordered_json write_status(const OrvaneConnectionStatus& status) {
  util::ordered_json out = {{"kind", status.kind}, {"origin", status.origin}};
  if (status.stage) out["stage"] = *status.stage;
  if (status.connection) out["connection"] = write_connection(*status.connection);
  if (status.authorization_url) out["authorization_url"] = *status.authorization_url;
  if (status.error) out["error"] = *status.error;
  return out;
}

}  // namespace quillo_core::orvane

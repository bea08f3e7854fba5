/*
 * Copies three JSON members into a stream event through one shared lookup, tolerating malformed
 * input instead of rejecting it.
 */
#include "core/rpc/stream_event.h"

namespace quillo_core::rpc {

StreamEvent stream_event_of(const util::json& params) {
  auto member = [&](const char* name) {
    if (!params.is_object()) return std::string();
    auto it = params.find(name);
    // The type is tested first because get would throw on a non-string; {"data": 5} gives empty
    // data.
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return StreamEvent{member("session_id"), member("kind"), member("data")};
}

}  // namespace quillo_core::rpc

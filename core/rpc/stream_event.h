#pragma once
// A stream event of an agent runtime: a piece of an answer, tool activity, the end of
// a request, sign-in progress. Producers send them on their runtime's channel; the
// stream relay forwards each to the front end as an `agent:stream` event.
#include <string>

#include "core/util/channel.h"
#include "core/util/json.h"

namespace quillo_core::rpc {

struct StreamEvent {
  std::string session_id;  // the request's session id, or "provider-auth" for sign-in progress
  std::string kind;        // "text_delta", "done", "error", ...
  std::string data;        // JSON text or plain text; empty when there is none

  bool operator==(const StreamEvent&) const = default;
};

// The session id of sign-in progress.
inline constexpr const char* kProviderAuthSession = "provider-auth";

using StreamSender = util::Sender<StreamEvent>;
using StreamReceiver = util::Receiver<StreamEvent>;

// The stream event of an `event.stream` notification from its parameters: their string
// members `session_id`, `kind` and `data`, each empty when absent or not a string (or
// when the parameters are not an object).
StreamEvent stream_event_of(const util::json& params);

// A runtime's channel: unbounded, closed once its last sender is gone.
inline std::pair<StreamSender, StreamReceiver> stream_channel() { return util::channel<StreamEvent>(); }

}  // namespace quillo_core::rpc

#pragma once
// The frame every Orvane command runs in (and the company-preference commands that
// set a document preference). The registry already runs these commands on the worker
// pool and answers "Orvane operation interrupted" when a body throws; the frame adds
// the client and the reply:
// - the client is asked of the Orvane state; when building it failed, the command
//   fails at once with that text and the body does not run;
// - the body runs with its own shared reference to the client; its value is the
//   reply, its error text the command's error, unchanged.
#include <functional>

#include "app/bridge/registry.h"
#include "core/orvane/client.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_app::orvane_auth {

using OrvaneBody = std::function<quillo_core::util::Outcome<ordered_json>(quillo_core::orvane::OrvaneClient&)>;

void blocking(const CommandContext& context, const Responder& respond, const OrvaneBody& body);

}  // namespace quillo_app::orvane_auth

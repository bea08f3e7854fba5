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

// Every sign-in (the Orvane connection, delivery access) starts here: with no service
// named there is nobody to sign in with, so it answers kNoServiceConfigured at once
// and returns false rather than wait for a sign-in that cannot finish.
bool service_to_sign_in_with(const CommandContext& context, const Responder& respond);

}  // namespace quillo_app::orvane_auth

#pragma once
// The article delivery commands. The registry already runs them on the worker pool,
// reads `context` (a PublishingContext), `request` and `site_id`, and answers the
// row's INTERRUPTED error when a body throws. A body here, in order: captures the
// document guard (the commands about a document), so NO_DOCUMENT wins over a client
// that could not be built; asks the Orvane state for the client (a build error gives
// NOT_CONNECTED, and its own text for publishing_enable_delivery); runs the one
// operation through a PublishingClient over that client; and replies the operation's
// value, or its PublishingError as the delivery error object.
#include <functional>
#include <memory>
#include <string_view>

#include "app/bridge/registry.h"
#include "core/orvane/client.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/publishing/transport.h"
#include "core/util/json.h"

namespace quillo_app {

// The connection's delivery capabilities (no arguments, no document).
void publishing_capabilities_command(Args& args, const CommandContext& context, Responder respond);
// Asks the user to grant the delivery scopes through a browser sign-in; replies the
// connection status at once. Its errors are plain texts.
void publishing_enable_delivery_command(Args& args, const CommandContext& context, Responder respond);
// Where the articles of `site_id` land (no document).
void publishing_target_command(Args& args, const CommandContext& context, Responder respond);
// The document's delivery state, created and saved on the first query.
void publishing_binding_command(Args& args, const CommandContext& context, Responder respond);
// The 17 delivery actions: the action is the command's name without "publishing_";
// publishing_resume_pending takes no request and hands the action null.
void publishing_action_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

namespace quillo_app::publishing {

// The shared body of the action commands: the guard of `context` in the open vault,
// the Orvane client of `orvane`, then PublishingClient::execute of `action`.
quillo_core::publishing::Delivery<json> execute(const AppStateHandle& state, orvane_auth::OrvaneState& orvane,
                                                const quillo_core::publishing::PublishingContext& context,
                                                json request, std::string_view action);

// Tests only: what the commands send through instead of the Orvane client itself,
// given the transport over that client (a transport that throws shows how a body
// that ends abnormally is answered). The commands never set it; empty restores the
// client itself.
using TransportWrapper = std::function<std::unique_ptr<quillo_core::publishing::PublishingTransport>(
    std::unique_ptr<quillo_core::publishing::PublishingTransport>)>;
void wrap_transport_for_tests(TransportWrapper wrapper);

}  // namespace quillo_app::publishing

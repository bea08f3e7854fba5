#pragma once
// The article delivery commands. The registry already runs them on the worker pool,
// reads `context` (a PublishingContext), `request` and `site_id`, and answers the
// row's INTERRUPTED error when a body throws. A body here, in order: captures the
// document guard (the commands about a document), so NO_DOCUMENT wins over a client
// that could not be built; asks the Orvane state for the client (a build error gives
// NOT_CONNECTED, and its own text for publishing_enable_delivery, which answers at once
// when no service is named, as the Orvane connect does); runs the one
// operation through a PublishingClient over that client; and replies the operation's
// value, or its PublishingError as the delivery error object.
#include <functional>
#include <memory>
#include <string_view>

#include "app/bridge/registry.h"
#include "core/orvane/client.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/publishing/orvane_transport.h"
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

// What a command sends through, over the Orvane client's delivery credentials.
using Transport = std::function<std::unique_ptr<quillo_core::publishing::PublishingTransport>(
    quillo_core::publishing::DeliveryCredentials& credentials)>;
// The Orvane client itself (an OrvaneTransport over the credentials): what the
// commands above send through.
std::unique_ptr<quillo_core::publishing::PublishingTransport> orvane_transport(
    quillo_core::publishing::DeliveryCredentials& credentials);

// The bodies of the commands above that reach the service, sending through
// `transport` (a test gives its own; a transport that throws shows how a body that
// ends abnormally is answered).
void capabilities(Args& args, const CommandContext& context, Responder respond, const Transport& transport);
void target(Args& args, const CommandContext& context, Responder respond, const Transport& transport);
void binding(Args& args, const CommandContext& context, Responder respond, const Transport& transport);
void action(Args& args, const CommandContext& context, Responder respond, const Transport& transport);

// The shared body of the action commands: the guard of `context` in the open vault,
// the Orvane client of `orvane`, then PublishingClient::execute of `action` over
// `transport`.
quillo_core::publishing::Delivery<json> execute(const std::shared_ptr<quillo_core::documents::DocumentService>& documents, orvane_auth::OrvaneState& orvane,
                                                const quillo_core::publishing::PublishingContext& context,
                                                json request, std::string_view action, const Transport& transport);

}  // namespace quillo_app::publishing

/*
 * Carries article delivery commands from their arguments to a PublishingClient and back to a JSON
 * reply. A call obtains the shared Orvane client, wraps it in a Link holding credentials and
 * transport, and runs one operation over that. Commands about a document capture a guard before
 * anything else and pass its check along with the operation. The transport is a parameter of the
 * inner bodies, and the registered commands fill it with the Orvane one.
 */
#include "app/commands/publishing.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "app/documents/document_guard.h"
#include "app/bridge/services.h"
#include "app/orvane/frame.h"
#include "app/orvane/orvane_state.h"
#include "core/orvane/status.h"
#include "core/publishing/client.h"
#include "core/publishing/orvane_transport.h"

namespace quillo_app {

namespace delivery = quillo_core::publishing;
using delivery::Delivery;
using delivery::PublishingError;

namespace {

constexpr std::string_view kPrefix = "publishing_";

// The way one command call reaches the service: the Orvane client as delivery
// credentials and the transport over them (dropped first, as it refers to them).
struct Link {
  // Members are initialised in declaration order, and the transport's initialiser dereferences
  // this pointer. Declared below `transport`, it would be read before it was set.
  std::unique_ptr<delivery::DeliveryCredentials> credentials;
  std::unique_ptr<delivery::PublishingTransport> transport;

  Link(std::shared_ptr<orvane_auth::OrvaneClient> client, const publishing::Transport& over)
      : credentials(delivery::client_credentials(std::move(client))), transport(over(*credentials)) {}
};

// The shared client, or NOT_CONNECTED when it could not be built (its text dropped).
Delivery<std::shared_ptr<orvane_auth::OrvaneClient>> delivery_client(orvane_auth::OrvaneState& orvane) {
  using Result = Delivery<std::shared_ptr<orvane_auth::OrvaneClient>>;
  // Only std::runtime_error becomes a delivery failure here. Other exceptions pass through and end
  // the body, which the registry then answers.
  try {
    return Result::ok(orvane.client());
  } catch (const std::runtime_error&) {
    return Result::fail(delivery::failure(delivery::kConnectToDeliver));
  }
}

ordered_json error_object(const PublishingError& error) {
  // An ordered_json keeps the members in the order to_json adds them.
  ordered_json out;
  delivery::to_json(out, error);
  return out;
}

// Replies the value, written by `write`, or the error object.
template <class T, class Write>
void reply(const Responder& respond, const Delivery<T>& result, Write write) {
  respond(result ? Reply::value(write(*result)) : Reply::error(error_object(result.error)));
}

// Being generic, this one writer serves capabilities, targets and bindings alike. The early
// failure replies pass it too, to satisfy the template, though it is not called for them.
const auto as_record = [](const auto& record) { return delivery::to_record(record); };

}  // namespace

namespace publishing {

std::unique_ptr<delivery::PublishingTransport> orvane_transport(delivery::DeliveryCredentials& credentials) {
  // The caller keeps `credentials` alive for as long as it uses the returned transport.
  return std::make_unique<delivery::OrvaneTransport>(credentials);
}

Delivery<json> execute(const std::shared_ptr<quillo_core::documents::DocumentService>& documents, orvane_auth::OrvaneState& orvane,
                       const delivery::PublishingContext& context, json request, std::string_view action,
                       const Transport& transport) {
  // The guard is taken before the client is asked for, which fixes which error wins when both
  // would fail. QUILLO_TRY returns the failure at once, so the later dereferences have a value.
  auto guard = captured_guard(documents, context);
  QUILLO_TRY(guard);
  auto client = delivery_client(orvane);
  QUILLO_TRY(client);
  Link link(std::move(*client), transport);
  // The client works over the transport owned by `link`, so `link` is declared first and is
  // destroyed after it.
  delivery::PublishingClient publishing(*link.transport);
  // The callback lets the client check the captured guard again while the operation runs. It
  // borrows `guard` from this frame and must not be kept past the call.
  return publishing.execute(action, context, std::move(request), [&guard] { return guard->check(); });
}

void capabilities(Args&, const CommandContext& context, Responder respond, const Transport& transport) {
  auto client = delivery_client(context.orvane());
  if (!client) return reply(respond, Delivery<delivery::PublishingCapabilities>::fail(client.error), as_record);
  Link link(std::move(*client), transport);
  reply(respond, delivery::PublishingClient(*link.transport).capabilities(), as_record);
}

void target(Args& args, const CommandContext& context, Responder respond, const Transport& transport) {
  const std::string& site_id = args.text("site_id");
  auto client = delivery_client(context.orvane());
  if (!client) return reply(respond, Delivery<delivery::ArticleTarget>::fail(client.error), as_record);
  Link link(std::move(*client), transport);
  reply(respond, delivery::PublishingClient(*link.transport).target(site_id), as_record);
}

void binding(Args& args, const CommandContext& context, Responder respond, const Transport& transport) {
  using Result = Delivery<delivery::PublicationBinding>;
  const auto document = args.take_decoded<delivery::PublishingContext>("context");
  auto guard = captured_guard(context.services.documents, document);
  if (!guard) return reply(respond, Result::fail(guard.error), as_record);
  auto client = delivery_client(context.orvane());
  if (!client) return reply(respond, Result::fail(client.error), as_record);
  Link link(std::move(*client), transport);
  // The callback borrows `guard`, which stays alive until the reply has been made.
  reply(respond,
        delivery::PublishingClient(*link.transport).binding(document, [&guard] { return guard->check(); }),
        as_record);
}

void action(Args& args, const CommandContext& context, Responder respond, const Transport& transport) {
  // The 11 characters of the prefix are cut off without being compared, so this body must be
  // registered under names that start with it: "publishing_resume_pending" gives "resume_pending".
  // The view points into context.name.
  const std::string_view action = std::string_view(context.name).substr(kPrefix.size());
  const auto document = args.take_decoded<delivery::PublishingContext>("context");
  // Only the chosen branch is evaluated, so the `request` argument is not looked up for
  // resume_pending.
  json request = action == "resume_pending" ? json(nullptr) : args.value("request");
  auto result = execute(context.services.documents, context.orvane(), document, std::move(request), action, transport);
  // The operation's value is already JSON and needs no record writer.
  reply(respond, result, [](const json& value) { return value; });
}

}  // namespace publishing

void publishing_capabilities_command(Args& args, const CommandContext& context, Responder respond) {
  publishing::capabilities(args, context, std::move(respond), publishing::orvane_transport);
}

void publishing_enable_delivery_command(Args&, const CommandContext& context, Responder respond) {
  if (!orvane_auth::service_to_sign_in_with(context, respond)) return;
  std::shared_ptr<orvane_auth::OrvaneClient> client;
  // delivery_client is not used here because it drops the exception's text, which is the reply of
  // this command.
  try {
    client = context.orvane().client();
  } catch (const std::runtime_error& e) {
    respond(Reply::error_text(e.what()));
    return;
  }
  respond(Reply::value(quillo_core::orvane::write_status(client->enable_delivery())));
}

void publishing_target_command(Args& args, const CommandContext& context, Responder respond) {
  publishing::target(args, context, std::move(respond), publishing::orvane_transport);
}

void publishing_binding_command(Args& args, const CommandContext& context, Responder respond) {
  publishing::binding(args, context, std::move(respond), publishing::orvane_transport);
}

void publishing_action_command(Args& args, const CommandContext& context, Responder respond) {
  publishing::action(args, context, std::move(respond), publishing::orvane_transport);
}

}  // namespace quillo_app

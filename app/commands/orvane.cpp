#include "app/commands/orvane.h"

#include "app/orvane/frame.h"

namespace quillo_app {

namespace orvane = quillo_core::orvane;
using quillo_core::util::Outcome;

void orvane_status_command(Args&, const CommandContext& context, Responder respond) {
  orvane_auth::blocking(context, respond, [](orvane::OrvaneClient& client) {
    return Outcome<ordered_json>::ok(orvane::write_status(client.status()));
  });
}

void orvane_connect_command(Args&, const CommandContext& context, Responder respond) {
  orvane_auth::blocking(context, respond, [](orvane::OrvaneClient& client) {
    return Outcome<ordered_json>::ok(orvane::write_status(client.connect()));
  });
}

void orvane_cancel_command(Args&, const CommandContext& context, Responder respond) {
  orvane_auth::blocking(context, respond, [](orvane::OrvaneClient& client) {
    return Outcome<ordered_json>::ok(orvane::write_status(client.cancel()));
  });
}

void orvane_disconnect_command(Args&, const CommandContext& context, Responder respond) {
  orvane_auth::blocking(context, respond, [](orvane::OrvaneClient& client) {
    return Outcome<ordered_json>::ok(orvane::write_status(client.disconnect()));
  });
}

void orvane_not_available(Args&, const CommandContext& context, Responder respond) {
  orvane_auth::blocking(context, respond, [&](orvane::OrvaneClient&) {
    return Outcome<ordered_json>::fail(context.name + " is not available in this build");
  });
}

}  // namespace quillo_app

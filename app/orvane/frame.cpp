/*
 * Gets a command its client, runs the body and turns the outcome into a reply.
 */
#include "app/orvane/frame.h"

#include <stdexcept>
#include <string>

#include "app/orvane/orvane_state.h"

namespace quillo_app::orvane_auth {

void blocking(const CommandContext& context, const Responder& respond, const OrvaneBody& body) {
  std::shared_ptr<OrvaneClient> client;
  try {
    // A failed client build arrives as an exception holding the stored text. Only this call is
    // guarded; what the body throws passes on to the caller.
    client = context.orvane().client();
  } catch (const std::runtime_error& e) {
    respond(Reply::error_text(e.what()));
    return;
  }
  auto value = body(*client);
  respond(value ? Reply::value(*value) : Reply::error_text(value.error));
}

bool service_to_sign_in_with(const CommandContext& context, const Responder& respond) {
  if (context.orvane().service_configured()) return true;
  respond(Reply::error_text(std::string(kNoServiceConfigured)));
  return false;
}

}  // namespace quillo_app::orvane_auth

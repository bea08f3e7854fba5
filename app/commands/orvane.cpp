/*
 * Runs operations of the Orvane client inside orvane_auth::blocking, which takes the context, the
 * responder and a callable giving JSON or an error text. The connection commands' callables return
 * ok whatever happened, so a problem with the connection shows inside the status record. The reads
 * go through one helper that turns a failed request into a failed outcome.
 */
#include "app/commands/orvane.h"

#include "app/orvane/frame.h"
#include "app/orvane/orvane_state.h"

namespace quillo_app {

namespace orvane = quillo_core::orvane;
using quillo_core::util::Outcome;

void orvane_status_command(Args&, const CommandContext& context, Responder respond) {
  orvane_auth::blocking(context, respond, [](orvane::OrvaneClient& client) {
    return Outcome<ordered_json>::ok(orvane::write_status(client.status()));
  });
}

void orvane_connect_command(Args&, const CommandContext& context, Responder respond) {
  // A false result has already been answered through `respond`, so returning without a reply keeps
  // it to one answer.
  if (!orvane_auth::service_to_sign_in_with(context, respond)) return;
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

namespace {

// The reply of a read: the record as JSON text, or the operation's error unchanged.
template <class T, class Write>
Outcome<ordered_json> written(orvane::RequestOutcome<T> result, Write write) {
  // The test comes first because `*result` is a record only on success; `write` is not called for
  // a failed request.
  if (!result) return Outcome<ordered_json>::fail(result.error.text());
  return Outcome<ordered_json>::ok(write(*result));
}

}  // namespace

void orvane_sites_command(Args& args, const CommandContext& context, Responder respond) {
  // An absent cursor travels on as an empty optional, which keeps it distinct from an empty
  // string.
  auto cursor = args.opt_text("cursor");
  // The callable borrows `cursor` from this stack frame, so it has to run before the command
  // returns. The other reads borrow their ids in the same way; one kept for later would hold
  // dangling references.
  orvane_auth::blocking(context, respond, [&](orvane::OrvaneClient& client) {
    return written(client.sites(cursor), orvane::write_site_list);
  });
}

void orvane_pages_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& site = args.text("siteId");
  auto cursor = args.opt_text("cursor");
  orvane_auth::blocking(context, respond, [&](orvane::OrvaneClient& client) {
    return written(client.pages(site, cursor), orvane::write_page_list);
  });
}

void orvane_page_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& site = args.text("siteId");
  const std::string& page = args.text("pageId");
  orvane_auth::blocking(context, respond, [&](orvane::OrvaneClient& client) {
    return written(client.page(site, page), orvane::write_remote_page);
  });
}

void orvane_context_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& site = args.text("siteId");
  orvane_auth::blocking(context, respond, [&](orvane::OrvaneClient& client) {
    return written(client.context(site), orvane::write_brand_context);
  });
}

void orvane_audit_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& site = args.text("siteId");
  orvane_auth::blocking(context, respond, [&](orvane::OrvaneClient& client) {
    return written(client.audit(site), orvane::write_site_audit);
  });
}

}  // namespace quillo_app

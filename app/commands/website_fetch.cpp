#include "app/commands/website_fetch.h"

#include "core/website_fetch/fetch.h"

namespace quillo_app {

namespace fetching = quillo_core::website_fetch;

void website_fetch_command(Args& args, const CommandContext&, Responder respond) {
  auto page = fetching::fetch(args.text("url"));
  respond(page ? Reply::value(quillo_core::website::to_json(*page)) : Reply::error_text(page.error));
}

void website_asset_fetch_command(Args& args, const CommandContext&, Responder respond) {
  auto asset = fetching::fetch_asset(args.text("url"));
  respond(asset ? Reply::value(quillo_core::website_assets::to_json(*asset)) : Reply::error_text(asset.error));
}

}  // namespace quillo_app

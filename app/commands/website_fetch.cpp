/*
 * Answers the website workspace's page and asset fetches with the result's JSON or, when a fetch
 * fails, its error text. The table's commands and the handlers made for another network share the
 * same two bodies and differ only in where the network comes from. A body reads the url, runs the
 * fetch and responds before it returns.
 */
#include "app/commands/website_fetch.h"

#include <utility>

#include "core/website_fetch/fetch.h"

namespace quillo_app {

namespace fetching = quillo_core::website_fetch;

namespace {

void fetch_page(Args& args, const fetching::NetEnv& network, const Responder& respond) {
  auto page = fetching::fetch(args.text("url"), network);
  respond(page ? Reply::value(quillo_core::website::to_json(*page)) : Reply::error_text(page.error));
}

void fetch_asset(Args& args, const fetching::NetEnv& network, const Responder& respond) {
  auto asset = fetching::fetch_asset(args.text("url"), network);
  respond(asset ? Reply::value(quillo_core::website_assets::to_json(*asset)) : Reply::error_text(asset.error));
}

}  // namespace

void website_fetch_command(Args& args, const CommandContext&, Responder respond) {
  fetch_page(args, fetching::NetEnv::production(), respond);
}

void website_asset_fetch_command(Args& args, const CommandContext&, Responder respond) {
  fetch_asset(args, fetching::NetEnv::production(), respond);
}

// The handler keeps the function, not a network: network() runs anew inside each call.
Handler website_fetch_through(FetchNetwork network) {
  return [network = std::move(network)](Args& args, const CommandContext&, Responder respond) {
    fetch_page(args, network(), respond);
  };
}

Handler website_asset_fetch_through(FetchNetwork network) {
  return [network = std::move(network)](Args& args, const CommandContext&, Responder respond) {
    fetch_asset(args, network(), respond);
  };
}

}  // namespace quillo_app

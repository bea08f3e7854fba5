#include "app/commands/website_fetch.h"

#include <mutex>
#include <utility>

#include "core/website_fetch/fetch.h"

namespace quillo_app {

namespace fetching = quillo_core::website_fetch;

namespace {

std::mutex g_network_mu;
FetchNetwork g_network;  // empty: the production network

fetching::NetEnv call_network() {
  FetchNetwork network;
  {
    std::lock_guard lock(g_network_mu);
    network = g_network;
  }
  return network ? network() : fetching::NetEnv::production();
}

}  // namespace

void set_fetch_network(FetchNetwork network) {
  std::lock_guard lock(g_network_mu);
  g_network = std::move(network);
}

void website_fetch_command(Args& args, const CommandContext&, Responder respond) {
  auto page = fetching::fetch(args.text("url"), call_network());
  respond(page ? Reply::value(quillo_core::website::to_json(*page)) : Reply::error_text(page.error));
}

void website_asset_fetch_command(Args& args, const CommandContext&, Responder respond) {
  auto asset = fetching::fetch_asset(args.text("url"), call_network());
  respond(asset ? Reply::value(quillo_core::website_assets::to_json(*asset)) : Reply::error_text(asset.error));
}

}  // namespace quillo_app

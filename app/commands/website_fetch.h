#pragma once
// The fetch commands of the website workspace. Both run on the worker pool, take no
// lock and reach the public web only through the address checks of core/website_fetch.
#include <functional>

#include "app/bridge/registry.h"
#include "core/website_fetch/net_env.h"

namespace quillo_app {

// website_fetch: the page at `url` as a WebsiteFetch, or the fetch's error text.
void website_fetch_command(Args& args, const CommandContext& context, Responder respond);
// website_asset_fetch: the asset at `url` as a WebsiteAssetFetch, or the fetch's error text.
void website_asset_fetch_command(Args& args, const CommandContext& context, Responder respond);

// Where the two commands make each call's network: NetEnv::production() unless the
// start-up of an automation run set another (thread-safe; set before the first call).
using FetchNetwork = std::function<quillo_core::website_fetch::NetEnv()>;
void set_fetch_network(FetchNetwork network);

}  // namespace quillo_app

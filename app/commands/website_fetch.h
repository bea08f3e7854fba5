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

// Where a fetch call makes its network; each call needs a fresh one. The table's
// bodies above use NetEnv::production().
using FetchNetwork = std::function<quillo_core::website_fetch::NetEnv()>;

// The two commands' bodies making each call's network with `network` (the start-up of
// an automation run gives them to the table's rows).
Handler website_fetch_through(FetchNetwork network);
Handler website_asset_fetch_through(FetchNetwork network);

}  // namespace quillo_app

#pragma once
// The fetch commands of the website workspace. Both run on the worker pool, take no
// lock and reach the public web only through the address checks of core/website_fetch.
#include "app/bridge/registry.h"

namespace quillo_app {

// website_fetch: the page at `url` as a WebsiteFetch, or the fetch's error text.
void website_fetch_command(Args& args, const CommandContext& context, Responder respond);
// website_asset_fetch: the asset at `url` as a WebsiteAssetFetch, or the fetch's error text.
void website_asset_fetch_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

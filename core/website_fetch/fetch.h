#pragma once
// The two fetches of the website workspace: one public web page as HTML text, and one
// style sheet, image or font of a page as base64 text. Both go through the public
// agent (agent.h) and so through every address check; each call builds its own agent
// and keeps nothing. Failures are the texts the front end shows.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/json.h"
#include "core/util/outcome.h"
#include "core/website_fetch/net_env.h"

namespace quillo_core::website {

// The reply of `website_fetch`.
struct WebsiteFetch {
  std::string url;  // the last request's URI, after redirects, in its written form
  std::string html;
  std::uint64_t fetched_at = 0;  // milliseconds since the Unix epoch when the body had been read
};

// {"url", "html", "fetched_at"}, in this order.
nlohmann::ordered_json to_json(const WebsiteFetch& fetch);

}  // namespace quillo_core::website

namespace quillo_core::website_assets {

// The reply of `website_asset_fetch`.
struct WebsiteAssetFetch {
  std::string url;
  std::string mime_type;  // lower case, one of the types `allowed_mime` accepts
  std::string data_base64;
};

// {"url", "mime_type", "data_base64"}, in this order.
nlohmann::ordered_json to_json(const WebsiteAssetFetch& fetch);

}  // namespace quillo_core::website_assets

namespace quillo_core::website_fetch {

inline constexpr std::size_t kMaxUrlBytes = 8192;
// Bodies must stay under these sizes: reaching one fails.
inline constexpr std::size_t kPageBodyCap = 10'485'760;
inline constexpr std::size_t kAssetBodyCap = 8'388'608;

inline constexpr std::string_view kPageNotFoundText = "This page could not be found (404). Check its address.";
inline constexpr std::string_view kNoResponseText =
    "The website did not respond in time. Check its address or try again later.";

// The media type of a "content-type" header value: the part before the first ";",
// spaces and tabs trimmed; empty when the value holds any byte but tab, space and
// visible ASCII.
std::string media_type(std::string_view content_type);

// GET of a page with "Accept: text/html,application/xhtml+xml": a 2xx answer of type
// text/html or application/xhtml+xml (exact case) whose body is UTF-8 and under
// 10 MiB. The page texts for 404 and for every time-out; otherwise the agent's texts,
// "Website URL too long", "Invalid website URL", "Website returned an unsuccessful
// response", "Website response is not HTML" or "io: stream did not contain valid UTF-8".
[[nodiscard]] util::Outcome<website::WebsiteFetch> fetch(std::string_view url, const NetEnv& env);
[[nodiscard]] util::Outcome<website::WebsiteFetch> fetch(std::string_view url);

// GET of an asset with "Accept: text/css,image/*,font/*": a 2xx answer whose media type,
// lower-cased, `allowed_mime` accepts and whose bytes (under 8 MiB) pass
// `validate_bytes`. The agent's texts for every failure of the request; "Asset URL too
// long", "Invalid asset URL", "Asset returned an unsuccessful response", "Unsupported
// asset MIME: <type>" or the text of `validate_bytes`.
[[nodiscard]] util::Outcome<website_assets::WebsiteAssetFetch> fetch_asset(std::string_view url, const NetEnv& env);
[[nodiscard]] util::Outcome<website_assets::WebsiteAssetFetch> fetch_asset(std::string_view url);

}  // namespace quillo_core::website_fetch

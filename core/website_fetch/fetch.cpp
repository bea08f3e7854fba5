/*
 * Turns a URL into a page or asset record with one request to an agent. Both fetches build it
 * through `request_for`, which refuses a bad URL before any traffic, and add a predicate telling
 * which answers deserve to have their body read. The same status and type tests then run again on
 * the answer, this time to choose the error text. The body is taken last and checked before it is
 * stored in the record.
 */
#include "core/website_fetch/fetch.h"

#include "core/util/ascii.h"
#include "core/util/base64.h"
#include "core/util/utf8.h"
#include "core/util/clock.h"
#include "core/website_fetch/address_checks.h"
#include "core/website_fetch/agent.h"
#include "core/website_fetch/asset_rules.h"

namespace quillo_core::website {

// `ordered_json` keeps insertion order, so the order of these assignments is the order of the keys
// in the reply.
nlohmann::ordered_json to_json(const WebsiteFetch& fetch) {
  nlohmann::ordered_json out;
  out["url"] = fetch.url;
  out["html"] = fetch.html;
  out["fetched_at"] = fetch.fetched_at;
  return out;
}

}  // namespace quillo_core::website

namespace quillo_core::website_assets {

nlohmann::ordered_json to_json(const WebsiteAssetFetch& fetch) {
  nlohmann::ordered_json out;
  out["url"] = fetch.url;
  out["mime_type"] = fetch.mime_type;
  out["data_base64"] = fetch.data_base64;
  return out;
}

}  // namespace quillo_core::website_assets

namespace quillo_core::website_fetch {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_html(std::string_view type) { return type == "text/html" || type == "application/xhtml+xml"; }

// The request of one fetch, or the text refusing the URL before any traffic.
util::Outcome<AgentRequest> request_for(std::string_view url, std::string_view too_long, std::string_view invalid,
                                        std::string accept, std::size_t body_cap) {
  using Result = util::Outcome<AgentRequest>;
  // Length is tested before parsing, so an oversized URL costs no parse: 8192 bytes pass, 8193
  // fail.
  if (url.size() > kMaxUrlBytes) return Result::fail(util::Error(util::ErrorKind::Invalid, std::string(too_long)));
  std::optional<util::Uri> uri = parse(url);
  if (!uri) return Result::fail(util::Error(util::ErrorKind::Invalid, std::string(invalid)));
  if (auto allowed = validate_uri(*uri); !allowed) {
    return Result::fail(util::Error(util::ErrorKind::Invalid, allowed.error.text()));
  }
  AgentRequest request;
  // The URI is moved only now, after `validate_uri` has read it.
  request.uri = std::move(*uri);
  request.headers.push_back("Accept: " + std::move(accept));
  request.body_cap = body_cap;
  return Result::ok(std::move(request));
}

}  // namespace

std::string media_type(std::string_view content_type) {
  // The scan covers the parameters too, so a stray byte after the ";" also empties the type, and
  // an empty type matches neither the page types nor the asset list.
  for (char c : content_type) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return "";
  }
  // Without a ";" `find` gives npos and the whole value is kept. " text/html ; charset=utf-8" is
  // cut to " text/html " and then trimmed to "text/html".
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return std::string(type);
}

util::Outcome<website::WebsiteFetch> fetch(std::string_view url, const NetEnv& env) {
  using Result = util::Outcome<website::WebsiteFetch>;
  auto request = request_for(url, "Website URL too long", "Invalid website URL", "text/html,application/xhtml+xml",
                             kPageBodyCap);
  QUILLO_TRY(request);
  // Must accept the same answers as the two tests after `send`; if it were narrower, an answer
  // could pass those with its body unread.
  request->reads_body = [](long status, std::string_view type) { return is_success(status) && is_html(media_type(type)); };

  auto answer = agent(env).send(*request);
  if (!answer) {
    const FetchFailure& failure = answer.error;
    // A 404 that comes back as an agent failure is the one status given its own error kind; other
    // failures, time-outs included, become Unavailable.
    if (failure.kind == FetchFailure::Kind::Status && failure.status == 404) {
      return Result::fail(util::Error(util::ErrorKind::NotFound, std::string(kPageNotFoundText)));
    }
    if (failure.kind == FetchFailure::Kind::Timeout) {
      return Result::fail(util::Error(util::ErrorKind::Unavailable, std::string(kNoResponseText)));
    }
    return Result::fail(util::Error(util::ErrorKind::Unavailable, failure.text));
  }
  // Status goes before type, so a 500 answer carrying JSON is reported as unsuccessful and not as
  // "not HTML".
  if (!is_success(answer->status)) return Result::fail("Website returned an unsuccessful response");
  if (!is_html(media_type(answer->content_type))) return Result::fail("Website response is not HTML");

  website::WebsiteFetch page;
  page.url = written_form(answer->uri);
  auto body = answer->take_body();
  if (!body) return Result::fail(body.error.text);
  // The charset parameter is ignored and nothing is converted, so a page in another encoding fails
  // unless its bytes happen to be valid UTF-8. JSON strings need UTF-8, and nlohmann's `dump`
  // throws on other bytes by default.
  if (!util::is_valid_utf8(*body)) return Result::fail("io: " + std::string(util::kNotUtf8Text));
  page.html = std::move(*body);
  page.fetched_at = util::now();
  return Result::ok(std::move(page));
}

util::Outcome<website::WebsiteFetch> fetch(std::string_view url) { return fetch(url, NetEnv::production()); }

util::Outcome<website_assets::WebsiteAssetFetch> fetch_asset(std::string_view url, const NetEnv& env) {
  using Result = util::Outcome<website_assets::WebsiteAssetFetch>;
  auto request = request_for(url, "Asset URL too long", "Invalid asset URL", "text/css,image/*,font/*", kAssetBodyCap);
  QUILLO_TRY(request);
  request->reads_body = [](long status, std::string_view type) {
    return is_success(status) && allowed_mime(util::ascii_lower(media_type(type)));
  };

  auto answer = agent(env).send(*request);
  // Unlike the page fetch, a 404 or a time-out gets no text of its own here.
  if (!answer) return Result::fail(util::Error(util::ErrorKind::Unavailable, answer.error.text));
  if (!is_success(answer->status)) return Result::fail("Asset returned an unsuccessful response");
  website_assets::WebsiteAssetFetch asset;
  // Lower-cased before both later checks because they compare byte for byte: "Image/PNG" is looked
  // up, tested and stored as "image/png".
  asset.mime_type = util::ascii_lower(media_type(answer->content_type));
  if (!allowed_mime(asset.mime_type)) return Result::fail("Unsupported asset MIME: " + asset.mime_type);

  asset.url = written_form(answer->uri);
  auto body = answer->take_body();
  if (!body) return Result::fail(body.error.text);
  // Runs on the raw bytes, before encoding. An HTML error page labelled image/png stops here, as
  // its first byte is not that of a PNG.
  QUILLO_TRY(validate_bytes(asset.mime_type, *body));
  asset.data_base64 = util::base64_encode(*body);
  return Result::ok(std::move(asset));
}

util::Outcome<website_assets::WebsiteAssetFetch> fetch_asset(std::string_view url) {
  return fetch_asset(url, NetEnv::production());
}

}  // namespace quillo_core::website_fetch

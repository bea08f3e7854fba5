#include "core/website_assets/design_package.h"

#include <set>

#include "core/util/base64.h"
#include "core/website_assets/asset_rules.h"
#include "core/website_fetch/address_checks.h"

namespace quillo_core::website_assets {

namespace {

constexpr std::string_view kInlinePrefix = "quillo-inline:";
constexpr std::uint64_t kMaxCapturedAt = (std::uint64_t{1} << 53) - 1;
constexpr std::size_t kMaxAssets = 128;
constexpr std::size_t kMaxStylesheets = 128;
constexpr std::size_t kMaxWarnings = 256;
constexpr std::size_t kMaxWarningBytes = 2048;
// The base64 length of the largest asset: 4 characters for every 3 bytes, rounded up.
constexpr std::size_t kMaxAssetBase64 = 4 * ((kMaxAssetBytes + 2) / 3);
constexpr std::size_t kMaxStylesheetBytes = 16'777'216;
constexpr std::uint64_t kMaxPackageBytes = 50'331'648;

bool within_bounds(const WebsiteDesignPackage& p) {
  if (p.version != 1 || p.captured_at > kMaxCapturedAt) return false;
  if (p.assets.size() > kMaxAssets || p.stylesheets.size() > kMaxStylesheets || p.warnings.size() > kMaxWarnings) {
    return false;
  }
  for (const std::string& warning : p.warnings) {
    if (warning.size() > kMaxWarningBytes) return false;
  }
  return true;
}

// Checks one asset and adds its decoded size to `total`; the first failure's text.
std::optional<std::string> check_asset(const WebsiteDesignAsset& asset, std::set<std::string_view>& seen,
                                       std::uint64_t& total) {
  if (!source_url(asset.url) || !seen.insert(asset.url).second || !allowed_mime(asset.mime_type) ||
      asset.mime_type == "text/css") {
    return "Invalid design asset URL or MIME";
  }
  std::string prefix = "data:" + asset.mime_type + ";base64,";
  if (!asset.data_url.starts_with(prefix)) return "Invalid embedded asset encoding";
  std::string_view encoded = std::string_view(asset.data_url).substr(prefix.size());
  if (encoded.size() > kMaxAssetBase64) return "Embedded asset too large";
  std::optional<std::vector<unsigned char>> bytes = util::base64_decode_strict(encoded);
  if (!bytes) return "Invalid asset base64";
  std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (std::optional<std::string> error = validate_bytes(asset.mime_type, view)) return error;
  total += bytes->size();
  return std::nullopt;
}

}  // namespace

bool source_url(std::string_view text) {
  if (text.size() > kMaxSourceBytes) return false;
  if (text.starts_with(kInlinePrefix)) {
    std::string_view number = text.substr(kInlinePrefix.size());
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
  }
  std::optional<util::Uri> uri = website_fetch::parse(text);
  return uri && !website_fetch::validate_uri(*uri);
}

std::optional<std::string> WebsiteDesignPackage::validate() const {
  if (!within_bounds(*this)) return "Invalid design package bounds";
  std::uint64_t total = 0;
  std::set<std::string_view> seen;
  for (const WebsiteDesignAsset& asset : assets) {
    if (std::optional<std::string> error = check_asset(asset, seen, total)) return error;
  }
  seen.clear();
  for (const WebsiteStylesheet& sheet : stylesheets) {
    if (!source_url(sheet.url) || !seen.insert(sheet.url).second || sheet.css.size() > kMaxStylesheetBytes) {
      return "Invalid stylesheet URL or size";
    }
    total += sheet.css.size();
  }
  if (total > kMaxPackageBytes) return "Design package exceeds 48 MiB";
  return std::nullopt;
}

util::ordered_json write_stylesheet(const WebsiteStylesheet& sheet) {
  return {{"url", sheet.url}, {"css", sheet.css}};
}

util::ordered_json write_design_asset(const WebsiteDesignAsset& asset) {
  return {{"url", asset.url}, {"mime_type", asset.mime_type}, {"data_url", asset.data_url}};
}

util::ordered_json write_design_package(const WebsiteDesignPackage& package) {
  util::ordered_json assets = util::ordered_json::array();
  for (const WebsiteDesignAsset& asset : package.assets) assets.push_back(write_design_asset(asset));
  util::ordered_json sheets = util::ordered_json::array();
  for (const WebsiteStylesheet& sheet : package.stylesheets) sheets.push_back(write_stylesheet(sheet));
  return {{"version", package.version},
          {"captured_at", package.captured_at},
          {"assets", std::move(assets)},
          {"stylesheets", std::move(sheets)},
          {"warnings", package.warnings}};
}

}  // namespace quillo_core::website_assets

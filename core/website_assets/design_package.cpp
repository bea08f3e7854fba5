/*
 * Checks and converts captured website designs: assets embedded as base64 data URLs, stylesheets
 * as plain text, and warnings. The read functions build a package from a record node and the write
 * functions turn it back into ordered JSON; neither side calls validate(), so a caller that needs
 * the limits enforced has to run it itself. Validation goes from the cheap count and length checks
 * to the decoding of each asset, and stops at the first failure.
 */
#include "core/website_assets/design_package.h"

#include <set>

#include "core/util/base64.h"
#include "core/website_fetch/address_checks.h"
#include "core/website_fetch/asset_rules.h"

namespace quillo_core::website_assets {

namespace {

constexpr std::string_view kInlinePrefix = "quillo-inline:";
// 2^53 - 1, the largest value up to which a double represents every integer exactly, so the time
// survives JSON readers that keep numbers as doubles.
constexpr std::uint64_t kMaxCapturedAt = (std::uint64_t{1} << 53) - 1;
constexpr std::size_t kMaxAssets = 128;
constexpr std::size_t kMaxStylesheets = 128;
constexpr std::size_t kMaxWarnings = 256;
constexpr std::size_t kMaxWarningBytes = 2048;
// The base64 length of the largest asset: 4 characters for every 3 bytes, rounded up.
constexpr std::size_t kMaxAssetBase64 = 4 * ((website_fetch::kMaxAssetBytes + 2) / 3);
constexpr std::size_t kMaxStylesheetBytes = 16'777'216;
constexpr std::uint64_t kMaxPackageBytes = 50'331'648;

constexpr std::string_view kStylesheetFields[] = {"url", "css"};
constexpr std::string_view kAssetFields[] = {"url", "mime_type", "data_url"};
constexpr std::string_view kPackageFields[] = {"version", "captured_at", "assets", "stylesheets", "warnings"};
constexpr util::RecordRules kStylesheet{kStylesheetFields, util::UnknownKeys::Refuse, util::RecordForm::ObjectOrArray};
constexpr util::RecordRules kAsset{kAssetFields, util::UnknownKeys::Refuse, util::RecordForm::ObjectOrArray};
constexpr util::RecordRules kPackage{kPackageFields, util::UnknownKeys::Refuse, util::RecordForm::ObjectOrArray};

// Bounds the list lengths before validate() walks the assets and decodes them. Warning lengths are
// in bytes, not characters, and warnings do not count towards the package total.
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

// Checks one asset and adds its decoded size to `total`.
util::Outcome<void> check_asset(const WebsiteDesignAsset& asset, std::set<std::string_view>& seen,
                                       std::uint64_t& total) {
  // The set holds views into the package's own strings, so the package must stay unchanged while
  // it is in use. A failed insert means that an earlier asset has the same URL. CSS is refused
  // here because it travels in the stylesheet list.
  if (!source_url(asset.url) || !seen.insert(asset.url).second || !website_fetch::allowed_mime(asset.mime_type) ||
      asset.mime_type == "text/css") {
    return util::Outcome<void>::fail("Invalid design asset URL or MIME");
  }
  std::string prefix = "data:" + asset.mime_type + ";base64,";
  // The match is exact: for image/png the text must begin with "data:image/png;base64,", so a data
  // URL with another type or an extra parameter fails.
  if (!asset.data_url.starts_with(prefix)) return util::Outcome<void>::fail("Invalid embedded asset encoding");
  std::string_view encoded = std::string_view(asset.data_url).substr(prefix.size());
  // Measured on the encoded text, so an oversized asset is turned away before memory is spent on
  // decoding it.
  if (encoded.size() > kMaxAssetBase64) return util::Outcome<void>::fail("Embedded asset too large");
  std::optional<std::vector<unsigned char>> bytes = util::base64_decode_strict(encoded);
  if (!bytes) return util::Outcome<void>::fail("Invalid asset base64");
  std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (util::Outcome<void> checked = website_fetch::validate_bytes(asset.mime_type, view); !checked) return checked;
  total += bytes->size();
  return util::Outcome<void>::ok();
}

}  // namespace

// Accepts either the inline prefix followed by one or more ASCII digits, or a URI that passes the
// fetch rules. "quillo-inline:12" passes, while "quillo-inline:" and "quillo-inline:1a" do not.
// The digits are never converted, so no number can overflow.
bool source_url(std::string_view text) {
  if (text.size() > kMaxSourceBytes) return false;
  if (text.starts_with(kInlinePrefix)) {
    std::string_view number = text.substr(kInlinePrefix.size());
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
  }
  std::optional<util::Uri> uri = website_fetch::parse(text);
  return uri && website_fetch::validate_uri(*uri);
}

util::Outcome<void> WebsiteDesignPackage::validate() const {
  using Result = util::Outcome<void>;
  if (!within_bounds(*this)) return Result::fail("Invalid design package bounds");
  std::uint64_t total = 0;
  std::set<std::string_view> seen;
  for (const WebsiteDesignAsset& asset : assets) {
    if (Result checked = check_asset(asset, seen, total); !checked) return checked;
  }
  // Uniqueness holds within each list only; an asset and a stylesheet may share a URL.
  seen.clear();
  for (const WebsiteStylesheet& sheet : stylesheets) {
    if (!source_url(sheet.url) || !seen.insert(sheet.url).second || sheet.css.size() > kMaxStylesheetBytes) {
      return Result::fail("Invalid stylesheet URL or size");
    }
    total += sheet.css.size();
  }
  // The total adds decoded asset bytes to CSS bytes, so base64 growth is not charged. Three
  // stylesheets of 16,777,216 bytes and no assets come to exactly 50,331,648 and pass; one more
  // byte fails.
  if (total > kMaxPackageBytes) return Result::fail("Design package exceeds 48 MiB");
  return Result::ok();
}

WebsiteStylesheet read_stylesheet(const util::RecordNode& node) {
  util::RecordReader r(node, kStylesheet);
  return {r.text("url"), r.text("css")};
}

WebsiteDesignAsset read_design_asset(const util::RecordNode& node) {
  util::RecordReader r(node, kAsset);
  return {r.text("url"), r.text("mime_type"), r.text("data_url")};
}

WebsiteDesignPackage read_design_package(const util::RecordNode& node) {
  util::RecordReader r(node, kPackage);
  WebsiteDesignPackage package;
  package.version = r.number<std::uint8_t>("version");
  package.captured_at = r.number<std::uint64_t>("captured_at");
  package.assets = util::as_list(r.field("assets"), read_design_asset);
  package.stylesheets = util::as_list(r.field("stylesheets"), read_stylesheet);
  package.warnings = r.texts("warnings");
  return package;
}

util::ordered_json write_stylesheet(const WebsiteStylesheet& sheet) {
  return {{"url", sheet.url}, {"css", sheet.css}};
}

util::ordered_json write_design_asset(const WebsiteDesignAsset& asset) {
  return {{"url", asset.url}, {"mime_type", asset.mime_type}, {"data_url", asset.data_url}};
}

util::ordered_json write_design_package(const WebsiteDesignPackage& package) {
  // Starts as an explicit array because a default JSON value is null, which is what an empty list
  // would otherwise be written as.
  util::ordered_json assets = util::ordered_json::array();
  for (const WebsiteDesignAsset& asset : package.assets) assets.push_back(write_design_asset(asset));
  util::ordered_json sheets = util::ordered_json::array();
  for (const WebsiteStylesheet& sheet : package.stylesheets) sheets.push_back(write_stylesheet(sheet));
  // The ordered JSON type keeps insertion order, so the keys come out in the same order as
  // kPackageFields.
  return {{"version", package.version},
          {"captured_at", package.captured_at},
          {"assets", std::move(assets)},
          {"stylesheets", std::move(sheets)},
          {"warnings", package.warnings}};
}

}  // namespace quillo_core::website_assets

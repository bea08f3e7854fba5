#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/website_assets/design_package.h"

namespace {

using namespace quillo_core::website_assets;
namespace util = quillo_core::util;

const std::string kPng = "\x89PNG\r\n\x1a\n";

// A PNG asset of `size` bytes named `url`.
WebsiteDesignAsset png_asset(const std::string& url, std::size_t size = 8) {
  std::string bytes = kPng;
  bytes.resize(size, 'x');
  return {url, "image/png", "data:image/png;base64," + util::base64_encode(bytes)};
}

WebsiteDesignPackage package_with(std::vector<WebsiteDesignAsset> assets, std::vector<WebsiteStylesheet> sheets = {}) {
  WebsiteDesignPackage p;
  p.captured_at = 1'700'000'000'000;
  p.assets = std::move(assets);
  p.stylesheets = std::move(sheets);
  return p;
}

TEST(SourceUrl, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"quillo-inline:0", true},
      {"quillo-inline:0123456789", true},
      {"quillo-inline:", false},
      {"quillo-inline:1a2", false},
      {"quillo-inline:-1", false},
      {"QUILLO-INLINE:1", false},
      {"https://example.com/a.css", true},
      {"http://cdn.example.com/f.woff2?v=1|2", true},
      {"http://10.0.0.1/a.css", false},
      {"http://localhost/a.css", false},
      {"ftp://example.com/a.css", false},
      {"/a.css", false},
      {"", false},
      {"https://example.com/" + std::string(8192 - 20, 'a'), true},
      {"https://example.com/" + std::string(8193 - 20, 'a'), false},
      {"quillo-inline:" + std::string(8192 - 14, '7'), true},
      {"quillo-inline:" + std::string(8193 - 14, '7'), false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(source_url(text), expected) << text.substr(0, 60) << " (" << text.size() << " bytes)";
  }
}

TEST(DesignPackage, ValidateTable) {
  const std::string bounds = "Invalid design package bounds";
  const std::string url_or_mime = "Invalid design asset URL or MIME";
  const std::string encoding = "Invalid embedded asset encoding";
  const std::string sheet_rule = "Invalid stylesheet URL or size";

  struct Case {
    std::string name;
    WebsiteDesignPackage package;
    std::optional<std::string> error;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, WebsiteDesignPackage p, std::optional<std::string> error) {
    cases.push_back({std::move(name), std::move(p), std::move(error)});
  };
  auto edit = [](WebsiteDesignPackage p, auto change) {
    change(p);
    return p;
  };
  const WebsiteDesignPackage base = package_with({png_asset("https://example.com/a.png")},
                                                 {{"quillo-inline:0", "a{}"}, {"https://example.com/a.png", "b{}"}});

  add("valid, the same URL as asset and sheet", base, std::nullopt);
  add("empty package", package_with({}), std::nullopt);
  add("version 0", edit(base, [](auto& p) { p.version = 0; }), bounds);
  add("version 2", edit(base, [](auto& p) { p.version = 2; }), bounds);
  add("captured_at 2^53-1", edit(base, [](auto& p) { p.captured_at = (1ull << 53) - 1; }), std::nullopt);
  add("captured_at 2^53", edit(base, [](auto& p) { p.captured_at = 1ull << 53; }), bounds);
  {
    std::vector<WebsiteDesignAsset> many;
    for (int i = 0; i < 129; ++i) many.push_back(png_asset("quillo-inline:" + std::to_string(i)));
    add("129 assets", package_with(many), bounds);
    many.pop_back();
    add("128 assets", package_with(many), std::nullopt);
    std::vector<WebsiteStylesheet> sheets;
    for (int i = 0; i < 129; ++i) sheets.push_back({"quillo-inline:" + std::to_string(i), ""});
    add("129 sheets", package_with({}, sheets), bounds);
    sheets.pop_back();
    add("128 sheets", package_with({}, sheets), std::nullopt);
  }
  add("256 warnings", edit(base, [](auto& p) { p.warnings.assign(256, "w"); }), std::nullopt);
  add("257 warnings", edit(base, [](auto& p) { p.warnings.assign(257, "w"); }), bounds);
  add("a 2048-byte warning", edit(base, [](auto& p) { p.warnings = {std::string(2048, 'w')}; }), std::nullopt);
  add("a 2049-byte warning", edit(base, [](auto& p) { p.warnings = {"", std::string(2049, 'w')}; }), bounds);
  // Bounds come before everything else.
  add("bounds first", edit(base, [](auto& p) { p.version = 0; p.assets[0].url = "x"; }), bounds);

  add("asset URL not a source", package_with({png_asset("http://10.0.0.1/a.png")}), url_or_mime);
  add("repeated asset URL", package_with({png_asset("quillo-inline:1"), png_asset("quillo-inline:1")}), url_or_mime);
  add("text/css as an asset", package_with({{"quillo-inline:1", "text/css", "data:text/css;base64,YQ=="}}),
      url_or_mime);
  add("type in capitals", package_with({{"quillo-inline:1", "IMAGE/PNG", "data:IMAGE/PNG;base64,YQ=="}}), url_or_mime);
  add("data URL type differs in case",
      edit(base, [](auto& p) { p.assets[0].data_url.replace(5, 9, "image/PNG"); }), encoding);
  add("data URL without base64 marker",
      edit(base, [](auto& p) { p.assets[0].data_url.replace(14, 8, ",,,,,,,,"); }), encoding);
  add("missing padding", package_with({{"quillo-inline:1", "image/jpeg", "data:image/jpeg;base64,/9j/AA"}}),
      "Invalid asset base64");
  add("white space in base64", package_with({{"quillo-inline:1", "image/jpeg", "data:image/jpeg;base64,/9j/ AA=="}}),
      "Invalid asset base64");
  add("empty asset", package_with({{"quillo-inline:1", "image/png", "data:image/png;base64,"}}),
      "Asset is empty or exceeds 8 MiB");
  add("bytes of another type", package_with({{"quillo-inline:1", "image/gif", "data:image/gif;base64,/9j/"}}),
      "Asset bytes do not match supported MIME image/gif");

  add("sheet URL not a source", package_with({}, {{"quillo-inline:", ""}}), sheet_rule);
  add("repeated sheet URL", package_with({}, {{"quillo-inline:1", ""}, {"quillo-inline:1", ""}}), sheet_rule);

  for (const Case& c : cases) {
    EXPECT_EQ(c.package.validate(), c.error) << c.name;
  }
}

// The size limits, on packages built in place one at a time (large copies are slow).
TEST(DesignPackage, ValidateSizeLimits) {
  WebsiteDesignPackage p;
  p.assets.push_back(png_asset("quillo-inline:1", 8'388'608));
  EXPECT_EQ(p.validate(), std::nullopt);
  // 8 MiB + 1 has a base64 text of the same length: decoded, then refused by the byte rule.
  p.assets[0] = png_asset("quillo-inline:1", 8'388'609);
  EXPECT_EQ(p.validate(), "Asset is empty or exceeds 8 MiB");
  // 8 MiB + 2 is refused by its length, before decoding.
  p.assets[0] = png_asset("quillo-inline:1", 8'388'610);
  EXPECT_EQ(p.validate(), "Embedded asset too large");

  p.assets[0] = png_asset("quillo-inline:1", 8'388'608);
  p.assets.push_back(png_asset("quillo-inline:2", 8'388'608));
  p.stylesheets.push_back({"quillo-inline:1", std::string(16'777'216, 'c')});
  EXPECT_EQ(p.validate(), std::nullopt);
  p.stylesheets[0].css += 'c';
  EXPECT_EQ(p.validate(), "Invalid stylesheet URL or size");
  p.stylesheets[0].css.pop_back();
  // 2 × 8 MiB of assets and 2 × 16 MiB of sheets are 48 MiB.
  p.stylesheets.push_back({"quillo-inline:2", p.stylesheets[0].css});
  EXPECT_EQ(p.validate(), std::nullopt);
  p.stylesheets.push_back({"quillo-inline:3", "c"});
  EXPECT_EQ(p.validate(), "Design package exceeds 48 MiB");
}

TEST(DesignPackage, WritesEveryKeyInOrder) {
  WebsiteDesignPackage package = package_with({png_asset("quillo-inline:1")}, {{"quillo-inline:0", "a{}"}});
  package.captured_at = 9'007'199'254'740'991;
  package.warnings = {"skipped"};
  EXPECT_EQ(util::dump(write_design_package(package)),
            R"({"version":1,"captured_at":9007199254740991,"assets":[{"url":"quillo-inline:1","mime_type":"image/png",)"
            R"("data_url":"data:image/png;base64,iVBORw0KGgo="}],"stylesheets":[{"url":"quillo-inline:0","css":"a{}"}],)"
            R"("warnings":["skipped"]})");
  EXPECT_EQ(util::dump(write_design_package(WebsiteDesignPackage{})),
            R"({"version":1,"captured_at":0,"assets":[],"stylesheets":[],"warnings":[]})");
}

}  // namespace

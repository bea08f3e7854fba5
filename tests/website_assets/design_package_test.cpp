/*
 * Checks which design packages `validate` accepts, which text answers for a refusal, and how the
 * record readers and writers treat JSON. Small builders make packages that pass, and tables vary
 * them row by row so that an error text can be traced to its rule. Reading is tested apart from
 * validating: the readers judge shape, types and integer ranges, while `validate` judges the
 * values. The size limits have a test of their own that changes one package step by step, so the
 * order of its statements matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/website_assets/design_package.h"

namespace {

using namespace quillo_core::website_assets;
namespace util = quillo_core::util;

// The eight-byte PNG signature alone. It is enough for `validate` to take an asset as image/png,
// so the tests need no picture data.
const std::string kPng = "\x89PNG\r\n\x1a\n";

// A PNG asset of `size` bytes named `url`.
WebsiteDesignAsset png_asset(const std::string& url, std::size_t size = 8) {
  // At the default size of 8 nothing is added and the base64 is "iVBORw0KGgo=". A size under 8
  // would cut the signature short, so callers pass 8 or more.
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

// "ok", or the failure's text.
std::string verdict(const WebsiteDesignPackage& package) {
  util::Outcome<void> result = package.validate();
  return result ? "ok" : result.error;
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
    std::string error;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, WebsiteDesignPackage p, std::string error) {
    cases.push_back({std::move(name), std::move(p), std::move(error)});
  };
  // Works on a copy, so `base` stays valid for the rows after it. The callback has to take the
  // package by reference, or its change would be lost.
  auto edit = [](WebsiteDesignPackage p, auto change) {
    change(p);
    return p;
  };
  // The asset and the second sheet share an address because repeats are refused only within one
  // list.
  const WebsiteDesignPackage base = package_with({png_asset("https://example.com/a.png")},
                                                 {{"quillo-inline:0", "a{}"}, {"https://example.com/a.png", "b{}"}});

  add("valid, the same URL as asset and sheet", base, "ok");
  add("empty package", package_with({}), "ok");
  add("version 0", edit(base, [](auto& p) { p.version = 0; }), bounds);
  add("version 2", edit(base, [](auto& p) { p.version = 2; }), bounds);
  add("captured_at 2^53-1", edit(base, [](auto& p) { p.captured_at = (1ull << 53) - 1; }), "ok");
  add("captured_at 2^53", edit(base, [](auto& p) { p.captured_at = 1ull << 53; }), bounds);
  {
    std::vector<WebsiteDesignAsset> many;
    // Numbered addresses keep the rule against repeats out of play, so the count is all that is
    // wrong with 129. Each row holds its own copy, so `pop_back` does not reach the row already
    // added.
    for (int i = 0; i < 129; ++i) many.push_back(png_asset("quillo-inline:" + std::to_string(i)));
    add("129 assets", package_with(many), bounds);
    many.pop_back();
    add("128 assets", package_with(many), "ok");
    std::vector<WebsiteStylesheet> sheets;
    for (int i = 0; i < 129; ++i) sheets.push_back({"quillo-inline:" + std::to_string(i), ""});
    add("129 sheets", package_with({}, sheets), bounds);
    sheets.pop_back();
    add("128 sheets", package_with({}, sheets), "ok");
  }
  add("256 warnings", edit(base, [](auto& p) { p.warnings.assign(256, "w"); }), "ok");
  add("257 warnings", edit(base, [](auto& p) { p.warnings.assign(257, "w"); }), bounds);
  add("a 2048-byte warning", edit(base, [](auto& p) { p.warnings = {std::string(2048, 'w')}; }), "ok");
  // The long warning comes second, so a check of the first one alone would miss it.
  add("a 2049-byte warning", edit(base, [](auto& p) { p.warnings = {"", std::string(2049, 'w')}; }), bounds);
  // Bounds come before everything else.
  add("bounds first", edit(base, [](auto& p) { p.version = 0; p.assets[0].url = "x"; }), bounds);

  add("asset URL not a source", package_with({png_asset("http://10.0.0.1/a.png")}), url_or_mime);
  add("repeated asset URL", package_with({png_asset("quillo-inline:1"), png_asset("quillo-inline:1")}), url_or_mime);
  add("text/css as an asset", package_with({{"quillo-inline:1", "text/css", "data:text/css;base64,YQ=="}}),
      url_or_mime);
  add("type in capitals", package_with({{"quillo-inline:1", "IMAGE/PNG", "data:IMAGE/PNG;base64,YQ=="}}), url_or_mime);
  // "data:" fills positions 0 to 4 and "image/png" 5 to 13, so only the type inside the data URL
  // changes and `mime_type` keeps its small letters.
  add("data URL type differs in case",
      edit(base, [](auto& p) { p.assets[0].data_url.replace(5, 9, "image/PNG"); }), encoding);
  // Position 14 starts ";base64,", which is eight characters, so the length stays the same.
  add("data URL without base64 marker",
      edit(base, [](auto& p) { p.assets[0].data_url.replace(14, 8, ",,,,,,,,"); }), encoding);
  add("missing padding", package_with({{"quillo-inline:1", "image/jpeg", "data:image/jpeg;base64,/9j/AA"}}),
      "Invalid asset base64");
  add("white space in base64", package_with({{"quillo-inline:1", "image/jpeg", "data:image/jpeg;base64,/9j/ AA=="}}),
      "Invalid asset base64");
  // The prefix is complete and the payload is empty, so the size rule answers and not the encoding
  // rule.
  add("empty asset", package_with({{"quillo-inline:1", "image/png", "data:image/png;base64,"}}),
      "Asset is empty or exceeds 8 MiB");
  // "/9j/" decodes to FF D8 FF, the start of a JPEG, which contradicts the declared GIF.
  add("bytes of another type", package_with({{"quillo-inline:1", "image/gif", "data:image/gif;base64,/9j/"}}),
      "Asset bytes do not match supported MIME image/gif");

  add("sheet URL not a source", package_with({}, {{"quillo-inline:", ""}}), sheet_rule);
  add("repeated sheet URL", package_with({}, {{"quillo-inline:1", ""}, {"quillo-inline:1", ""}}), sheet_rule);

  for (const Case& c : cases) {
    EXPECT_EQ(verdict(c.package), c.error) << c.name;
  }
}

// The size limits, on packages built in place one at a time (large copies are slow).
TEST(DesignPackage, ValidateSizeLimits) {
  WebsiteDesignPackage p;
  // 8,388,608 bytes make 2,796,203 groups of three with the last one short, which is 11,184,812
  // characters of base64. One more byte only fills that last group; two more start another and
  // give 11,184,816.
  p.assets.push_back(png_asset("quillo-inline:1", 8'388'608));
  EXPECT_EQ(verdict(p), "ok");
  // 8 MiB + 1 has a base64 text of the same length: decoded, then refused by the byte rule.
  p.assets[0] = png_asset("quillo-inline:1", 8'388'609);
  EXPECT_EQ(verdict(p), "Asset is empty or exceeds 8 MiB");
  // 8 MiB + 2 is refused by its length, before decoding.
  p.assets[0] = png_asset("quillo-inline:1", 8'388'610);
  EXPECT_EQ(verdict(p), "Embedded asset too large");

  p.assets[0] = png_asset("quillo-inline:1", 8'388'608);
  p.assets.push_back(png_asset("quillo-inline:2", 8'388'608));
  p.stylesheets.push_back({"quillo-inline:1", std::string(16'777'216, 'c')});
  EXPECT_EQ(verdict(p), "ok");
  p.stylesheets[0].css += 'c';
  EXPECT_EQ(verdict(p), "Invalid stylesheet URL or size");
  // Back to the sheet's own limit, or the checks of the total below would stop at the stylesheet
  // rule.
  p.stylesheets[0].css.pop_back();
  // 2 × 8 MiB of assets and 2 × 16 MiB of sheets are 48 MiB.
  p.stylesheets.push_back({"quillo-inline:2", p.stylesheets[0].css});
  // This passes only because assets count by their decoded bytes. Their base64 is 22,369,624
  // characters, which with 33,554,432 bytes of sheets would exceed the 50,331,648 allowed.
  EXPECT_EQ(verdict(p), "ok");
  p.stylesheets.push_back({"quillo-inline:3", "c"});
  EXPECT_EQ(verdict(p), "Design package exceeds 48 MiB");
}

// The read of `text`, or the error's text prefixed with "error: ".
template <class F>
std::string read_text(const std::string& text, F read, auto write) {
  // The read and the write are both inside the `try`. An exception of another type is not turned
  // into text and fails the test.
  try {
    return util::record_text(write(util::read_record_text(text, read)));
  } catch (const util::RecordError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(DesignPackage, ReadsAndWrites) {
  const std::string written =
      R"({"version":1,"captured_at":9007199254740991,"assets":[{"url":"quillo-inline:1","mime_type":"image/png",)"
      R"("data_url":"data:image/png;base64,iVBORw0KGgo="}],"stylesheets":[{"url":"quillo-inline:0","css":"a{}"}],)"
      R"("warnings":["skipped"]})";
  // Keys in any order, the array form at every level, and white space read the same.
  const std::string shuffled =
      R"({"warnings":["skipped"],"stylesheets":[["quillo-inline:0","a{}"]],"captured_at":9007199254740991,)"
      R"( "assets":[["quillo-inline:1","image/png","data:image/png;base64,iVBORw0KGgo="]],"version":1})";
  // The forms can be mixed by level: the package is an array here while its assets and sheets are
  // objects.
  const std::string array_form =
      R"([1,9007199254740991,[{"url":"quillo-inline:1","mime_type":"image/png","data_url":"data:image/png;base64,iVBORw0KGgo="}],)"
      R"([{"css":"a{}","url":"quillo-inline:0"}],["skipped"]])";
  for (const std::string& text : {written, shuffled, array_form}) {
    EXPECT_EQ(read_text(text, read_design_package, write_design_package), written) << text;
  }
  WebsiteDesignPackage package = util::read_record_text(written, read_design_package);
  EXPECT_TRUE(package.validate());
  // An already parsed value is read by the same rules.
  EXPECT_EQ(util::read_record_value(util::json::parse(written), read_design_package), package);
  EXPECT_EQ(util::read_record_value(util::json::parse(array_form), read_design_package), package);
  EXPECT_EQ(util::record_text(write_design_package(WebsiteDesignPackage{})),
            R"({"version":1,"captured_at":0,"assets":[],"stylesheets":[],"warnings":[]})");
}

TEST(DesignPackage, RefusesMalformedRecords) {
  const std::string sheet = R"({"url":"quillo-inline:0","css":""})";
  const std::string cases[] = {
      R"({"url":"quillo-inline:0","css":"","extra":1})",
      R"({"url":"quillo-inline:0"})",
      R"({"url":"quillo-inline:0","css":"","css":""})",
      R"({"url":"quillo-inline:0","css":null})",
      R"({"url":"quillo-inline:0","css":1})",
      R"(["quillo-inline:0"])",
      R"(["quillo-inline:0","",""])",
      R"("quillo-inline:0")",
  };
  // The unaltered sheet has to pass first, or the refusals below could have some other cause than
  // the one change in each row.
  ASSERT_EQ(read_text(sheet, read_stylesheet, write_stylesheet), sheet);
  for (const std::string& text : cases) {
    EXPECT_TRUE(read_text(text, read_stylesheet, write_stylesheet).starts_with("error: ")) << text;
  }
  const std::string asset_cases[] = {
      R"({"url":"a","mime_type":"image/png"})",
      R"({"url":"a","mime_type":"image/png","data_url":"d","url":"b"})",
      R"({"url":"a","mime_type":"image/png","data_url":"d","size":1})",
  };
  for (const std::string& text : asset_cases) {
    EXPECT_TRUE(read_text(text, read_design_asset, write_design_asset).starts_with("error: ")) << text;
  }

  // `rest` lands just before the closing brace, so it has to bring its own leading comma.
  auto package = [](const std::string& version, const std::string& rest = "") {
    return R"({"version":)" + version + R"(,"captured_at":0,"assets":[],"stylesheets":[],"warnings":[])" + rest + "}";
  };
  // The reader takes the range of an unsigned byte, 0 to 255, which is wider than what `validate`
  // allows: version 2 is already out of bounds there.
  EXPECT_EQ(read_text(package("255"), read_design_package, write_design_package), package("255"));
  // 1.0 and 1e0 equal 1 but are not written as integers. 18446744073709551616 is 2^64, one more
  // than an unsigned 64-bit integer holds. The last two rows show that a fault inside a list
  // refuses the whole package.
  for (const std::string& text :
       {package("256"), package("-1"), package("1.0"), package("1e0"), package("\"1\""), package("1", R"(,"x":0)"),
        package("1", R"(,"warnings":[])"), std::string(R"({"version":1})"),
        std::string(R"({"version":1,"captured_at":-1,"assets":[],"stylesheets":[],"warnings":[]})"),
        std::string(R"({"version":1,"captured_at":18446744073709551616,"assets":[],"stylesheets":[],"warnings":[]})"),
        std::string(R"({"version":1,"captured_at":0,"assets":[{"url":"a"}],"stylesheets":[],"warnings":[]})"),
        std::string(R"({"version":1,"captured_at":0,"assets":[],"stylesheets":[],"warnings":[1]})")}) {
    EXPECT_TRUE(read_text(text, read_design_package, write_design_package).starts_with("error: ")) << text;
  }
}

}  // namespace

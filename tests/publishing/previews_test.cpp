// Preview receipts and packages: what each answer must agree with in the request,
// the package limits and asset checks, and the page handed on behind its policy.
#include "core/publishing/previews.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "answer_verdicts.h"
#include "core/publishing/files.h"
#include "core/util/base64.h"
#include "core/util/json.h"

namespace {

using namespace quillo_core::publishing;
using answer_verdicts::bound_binding;
using answer_verdicts::expect_verdict;
using answer_verdicts::verdict;
using quillo_core::util::base64_encode;
using quillo_core::util::dump;
using quillo_core::util::json;
using Change = std::function<void(json&)>;

// Sixty-four lower-case characters, a form the checks accept; cases below refuse 65 of them and 64
// capitals.
const std::string kFingerprint(64, 'f');
const std::optional<ErrorText> kPass;
const ErrorText kInvalid = kInvalidOrOversizedResponse;

// Passes unchanged for a request naming preview p1 or revision r1. It has no checked_at, which is
// optional.
json receipt() {
  return json::parse(R"({"preview_id":"p1","revision_id":"r1","fingerprint":")" + kFingerprint +
                     R"(","template_revision":"t","render_version":"v","kind":"site_render","status":"building",
                     "expires_at":"e","warnings":[]})");
}

// The digest and the base64 text come from the same bytes and therefore agree. A case that needs a
// mismatch overwrites one of the two afterwards.
json asset(const std::string& path, const std::string& bytes, const std::string& mime = "image/png") {
  return {{"path", path}, {"mime", mime}, {"sha256", digest(bytes)}, {"bytes_base64", base64_encode(bytes)}};
}

// The defaults give a package that passes with kReadRequest, so a case passes in only the assets
// or page it is about.
json package(json assets = json::array(), std::string html = "<p>Preview</p>") {
  return {{"preview_id", "p1"},    {"revision_id", "r1"},       {"fingerprint", kFingerprint},
          {"html", std::move(html)}, {"assets", std::move(assets)}, {"expires_at", "e"}};
}

const json kReadRequest = {{"preview_id", "p1"}};

// A member named by the request must equal the one in the answer, and a member it does not name is
// not compared. A null revision_id still counts as named and can match nothing, while an array
// names nothing and so passes. The form of the id is judged before agreement: 129 characters also
// differ from "p1", yet the error is kInvalidResourceId.
TEST(PreviewReceipt, AgreesWithWhatTheRequestNames) {
  struct Case {
    std::string label;
    Change answer;
    json request;
    std::optional<ErrorText> expected;
  };
  const json prepare = {{"revision_id", "r1"}};
  const Case cases[] = {
      {"prepared", [](json&) {}, prepare, kPass},
      {"read", [](json&) {}, kReadRequest, kPass},
      // Reading names the preview only, so any revision passes; preparing names the revision.
      {"read of another revision", [](json& v) { v["revision_id"] = "r2"; }, kReadRequest, kPass},
      {"prepared for another revision", [](json& v) { v["revision_id"] = "r2"; }, prepare, kInvalid},
      {"read of another preview", [](json& v) { v["preview_id"] = "p2"; }, kReadRequest, kInvalid},
      {"request revision not a string", [](json&) {}, json{{"revision_id", nullptr}}, kInvalid},
      {"request that is no object", [](json&) {}, json::array(), kPass},
      {"preview id not an id", [](json& v) { v["preview_id"] = "p/1"; }, kReadRequest, kInvalidResourceId},
      {"id before the request", [](json& v) { v["preview_id"] = std::string(129, 'p'); }, kReadRequest,
       kInvalidResourceId},
      {"ready", [](json& v) { v["status"] = "ready"; }, prepare, kPass},
      {"failed", [](json& v) { v["status"] = "failed"; }, prepare, kPass},
      {"expired", [](json& v) { v["status"] = "expired"; }, prepare, kPass},
      {"status in another case", [](json& v) { v["status"] = "Ready"; }, prepare, kInvalid},
      {"unknown kind", [](json& v) { v["kind"] = "render"; }, prepare, kInvalid},
      {"recovery summary", [](json& v) { v["kind"] = "recovery_summary"; }, prepare, kPass},
      {"fingerprint in capitals", [](json& v) { v["fingerprint"] = std::string(64, 'F'); }, prepare, kInvalid},
      {"no warnings", [](json& v) { v.erase("warnings"); }, prepare, kInvalid},
      {"warnings", [](json& v) { v["warnings"] = {"Slow fonts"}; }, prepare, kPass},
      {"checked_at null", [](json& v) { v["checked_at"] = nullptr; }, prepare, kPass},
      {"an undeclared key", [](json& v) { v["url"] = "https://x"; }, prepare, kInvalid},
  };
  for (const Case& c : cases) {
    json value = receipt();
    c.answer(value);
    expect_verdict(c.label, verdict(value, read_preview_receipt, check_preview_receipt, bound_binding(), c.request),
                   c.expected);
  }
}

TEST(PreviewReceipt, IsWrittenWithEveryKey) {
  // The agreement check is left out because only the written form matters here. The input lacks
  // checked_at, and the output must still carry it as null.
  auto decoded = decode(receipt(), read_preview_receipt);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(dump(to_record(*decoded)),
            R"({"preview_id":"p1","revision_id":"r1","fingerprint":")" + kFingerprint +
                R"(","template_revision":"t","render_version":"v","kind":"site_render","status":"building",)"
                R"("checked_at":null,"expires_at":"e","warnings":[]})");
}

TEST(PreviewPackage, ChecksTheFrameThenEachAsset) {
  struct Case {
    std::string label;
    json answer;
    std::optional<ErrorText> expected;
  };
  const std::string png = "\x89PNG\r\n\x1a\n-bytes";
  // This is the correct digest in capitals, so letter case is the only thing wrong with it.
  json upper = asset("a.png", png);
  upper["sha256"] = digest(png);
  for (char& c : upper["sha256"].get_ref<std::string&>()) c = static_cast<char>(std::toupper(c));
  json wrong_digest = asset("a.png", png);
  wrong_digest["sha256"] = digest("other");
  // Two bytes are 16 bits, so the third base64 character carries four bits of data and two spare
  // ones. "I" has zeros in the spare bits and "J" does not. A lenient decoder would read "ab" from
  // both and the digest would match, so only strict decoding can refuse this asset.
  json padded_badly = asset("a.png", "ab");  // "YWI="
  padded_badly["bytes_base64"] = "YWJ=";    // the last character carries unused bits
  // The digest still belongs to "ab", so the missing "=" is the only defect. The asset with a
  // space below is built the same way: without the space its text would be correct.
  json unpadded = asset("a.png", "ab");
  unpadded["bytes_base64"] = "YWI";
  json spaced = asset("a.png", "abcdef");
  spaced["bytes_base64"] = "YWJj ZGVm";
  // One hundred assets is the largest accepted count. The paths all differ, so the copy with one
  // more can fail only for its number.
  json hundred = json::array();
  for (int i = 0; i < 100; ++i) hundred.push_back(asset("img/" + std::to_string(i) + ".png", png));
  json hundred_one = hundred;
  hundred_one.push_back(asset("img/last.png", png));

  // Assets are judged in order, and within one asset the path comes before the type. "../a.svg" is
  // wrong in both and gives the path error, but an SVG placed ahead of "../b.png" decides with
  // kInvalid. Contents are not matched against the declared type: the single letter "j" passes as
  // a JPEG. Lone assets are wrapped with json::array because braces around one JSON value may copy
  // it instead of making a list.
  const Case cases[] = {
      {"no assets", package(), kPass},
      {"every type",
       package({asset("a.png", png), asset("b.jpg", "j", "image/jpeg"), asset("c.webp", "w", "image/webp"),
                asset("f/d.woff2", "f", "font/woff2"), asset("site.css", "body{}", "text/css")}),
       kPass},
      {"100 assets", package(hundred), kPass},
      {"101 assets", package(hundred_one), kInvalid},
      {"html of 4 MiB", package(json::array(), std::string(kPreviewHtmlBytes, 'h')), kPass},
      {"html of 4 MiB and a byte", package(json::array(), std::string(kPreviewHtmlBytes + 1, 'h')), kInvalid},
      {"fingerprint of 65", [] { json p = package(); p["fingerprint"] = std::string(65, 'f'); return p; }(), kInvalid},
      {"an empty asset", package(json::array({asset("empty.css", "", "text/css")})), kPass},
      {"JPEG spelt without the e", package(json::array({asset("a.jpg", "j", "image/jpg")})), kInvalid},
      {"SVG", package(json::array({asset("a.svg", "<svg/>", "image/svg+xml")})), kInvalid},
      {"digest in capitals", package(json::array({upper})), kInvalid},
      {"wrong digest", package(json::array({wrong_digest})), kInvalid},
      {"unused bits set", package(json::array({padded_badly})), kInvalid},
      {"padding missing", package(json::array({unpadded})), kInvalid},
      {"white space in base64", package(json::array({spaced})), kInvalid},
      {"a part of two dots", package(json::array({asset("img/../a.png", png)})), kChooseRegularFile},
      {"an absolute path", package(json::array({asset("/a.png", png)})), kChooseRegularFile},
      {"path before type", package(json::array({asset("../a.svg", "s", "image/svg+xml")})), kChooseRegularFile},
      {"earlier asset decides",
       package(json::array({asset("a.svg", "s", "image/svg+xml"), asset("../b.png", png)})), kInvalid},
      {"an undeclared asset key",
       [&] {
         json a = asset("a.png", png);
         a["size"] = 3;
         return package(json::array({a}));
       }(),
       kInvalid},
  };
  for (const Case& c : cases) {
    expect_verdict(c.label,
                   verdict(c.answer, read_preview_package, check_preview_package, bound_binding(), kReadRequest),
                   c.expected);
  }
}

// A package is stricter than a receipt: a request without a preview_id is refused here, whereas
// check_preview_receipt lets a request that names nothing pass.
TEST(PreviewPackage, NeedsTheRequestsPreview) {
  for (const json& request : {json::object(), json{{"preview_id", "p2"}}, json{{"preview_id", json::array()}}}) {
    expect_verdict(dump(request), verdict(package(), read_preview_package, check_preview_package, bound_binding(), request),
                   kInvalid);
  }
}

TEST(PreviewPackage, DecodedBytesTotalAtMostTenMebibytes) {
  // Checked on the record itself: the package check is what holds the total.
  const std::string most(kPreviewAssetBytes - 1, 'x');
  // The first asset is one byte short of the limit, so a last asset of one byte reaches it exactly
  // and one of two bytes exceeds it. Each asset alone stays under the limit, so only the sum can
  // refuse. Base64 makes the text about a third longer than the bytes, which shows that the
  // decoded size is what counts.
  auto with_last = [&](std::size_t last) {
    PreviewPackage built{"p1", "r1", kFingerprint, "", {}, "e"};
    for (const std::string& bytes : {most, std::string(last, 'y')}) {
      // The current count goes into the name, giving a0.css and a1.css, so the two paths never
      // collide.
      built.assets.push_back({"a" + std::to_string(built.assets.size()) + ".css", "text/css", digest(bytes),
                              base64_encode(bytes)});
    }
    return check_preview_package(built, bound_binding(), kReadRequest);
  };
  expect_verdict("total of 10 MiB", with_last(1), kPass);
  expect_verdict("total of 10 MiB and a byte", with_last(2), kInvalid);
}

TEST(PreviewPackage, HandsThePageOnBehindItsPolicy) {
  // The offsets below use this length as a literal, so a change to the prefix text that alters its
  // size has to be carried through them.
  EXPECT_EQ(kPreviewSecurityPrefix.size(), 248u);
  // The page has the largest size the check accepts. The prefix is added only when the record is
  // written, after that check, so the output may exceed kPreviewHtmlBytes by 248 bytes.
  const std::string html(kPreviewHtmlBytes, 'h');
  auto decoded = decode(package(json::array({asset("a.css", "b{}", "text/css")}), html), read_preview_package);
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(check_preview_package(*decoded, bound_binding(), kReadRequest));
  const json written = json(to_record(*decoded));
  const std::string& out = written["html"].get_ref<const std::string&>();
  EXPECT_EQ(out.size(), html.size() + 248);
  EXPECT_EQ(out.substr(0, 248), kPreviewSecurityPrefix);
  EXPECT_EQ(out.substr(248), html);
  // A policy in a meta element does not govern content that precedes it, so it has to open the
  // page.
  EXPECT_TRUE(out.starts_with(R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none';)"));
  // The asset keeps its base64 text.
  EXPECT_EQ(written["assets"][0], asset("a.css", "b{}", "text/css"));
  // The six keys are those of the incoming package; writing adds none, not even for the policy.
  EXPECT_EQ(written.size(), 6u);
}

}  // namespace

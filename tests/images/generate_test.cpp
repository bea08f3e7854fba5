/*
 * Runs image generation against a local fake provider: key and prompt go in, one POST goes out,
 * and the answer is turned into a PNG file in a temporary vault or into an error of a definite
 * kind. The fixture holds the vault, the server and the endpoint; a test first sets the server's
 * answer and then calls generate or failure. Besides the result, the tests look at how many
 * requests arrived and what is left on disk, because the order of the checks matters: key and
 * prompt first, then the folder, then the request, then the answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/images/images.h"
#include "core/util/base64.h"
#include "tests/images/png_bytes.h"
#include "tests/support/errors.h"
#include "tests/support/fake_http.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::images;
using images_test::names_in;
using images_test::png;
using Kind = ImageError::Kind;
using quillo_core::util::base64_encode;
using quillo_test::error_of;
using quillo_test::FakeHttpServer;
using quillo_test::FakeResponse;
using quillo_test::mode_of;
using quillo_test::read_file;
using quillo_test::temp_files;
using quillo_test::TempDir;

constexpr const char* kRoute = "/v1/images/generations";
constexpr const char* kKey = "sk-test-key";

// The text is put in without escaping. Base64 needs none, and a caller can pass a JSON escape on
// purpose, as the line-break case does.
std::string answer_with(const std::string& b64) {
  return R"({"created":1,"data":[{"b64_json":")" + b64 + R"("}],"usage":{}})";
}

// A vault and a fake image provider.
class GenerateTest : public testing::Test {
 protected:
  // Creates the vault folder alone, so a test can tell whether a call got as far as making
  // .quillo.
  GenerateTest() { fs::create_directory(root()); }

  fs::path root() const { return tmp_ / "vault"; }
  fs::path assets() const { return root() / ".quillo/assets"; }

  void answer(std::vector<FakeResponse> answers) { server_.on("POST", kRoute, std::move(answers)); }
  // Reads endpoint_ at each call, so a test can change the address or time limit beforehand.
  GeneratedImage generate(std::string_view key = kKey, std::string_view prompt = "a lighthouse at dusk") {
    return generate_image(root(), key, prompt, endpoint_);
  }
  // The error of a generation that must fail.
  ImageError failure(std::string_view key = kKey, std::string_view prompt = "a lighthouse at dusk") {
    // A generation that unexpectedly succeeds comes back as Storage. No test in this file expects
    // that kind from here, so the success shows up as a mismatch.
    auto e = error_of<ImageError>([&] { generate(key, prompt); });
    return e ? *e : ImageError(Kind::Storage);
  }

  TempDir tmp_;
  FakeHttpServer server_;
  // Must stay below server_: members are initialised in order of declaration, and this one asks
  // the server for its address.
  Endpoint endpoint_{server_.url(kRoute), std::chrono::seconds(20), false};
};

TEST_F(GenerateTest, StoresTheReturnedPngAndSendsOneExactRequest) {
  const std::string bytes = png(1024, 1024, 5000);
  answer({FakeResponse::json(200, answer_with(base64_encode(bytes)))});

  // The blanks on both sides, including the ideographic space U+3000, must be gone from the body
  // checked below.
  GeneratedImage image = generate(kKey, "  \t a lighthouse at dusk \n\u3000");
  // The byte count is the size of the whole file, while width and height come from the PNG header;
  // the helper sets the two independently.
  EXPECT_EQ(image.bytes, 5000u);
  EXPECT_EQ(image.width, 1024u);
  EXPECT_EQ(image.height, 1024u);
  EXPECT_EQ(image.mime, "image/png");
  EXPECT_TRUE(is_asset_path(image.path));
  EXPECT_EQ(read_file(root() / image.path), bytes);
  EXPECT_EQ(mode_of(root() / image.path), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(assets()).size(), 1u);
  EXPECT_EQ(temp_files(root()), 0);

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kRoute);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test-key");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The body is compared as text, so the alphabetical order of the keys counts too. A new or
  // renamed parameter has to be added here in its place.
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-image-2","n":1,"output_format":"png","prompt":"a lighthouse at dusk",)"
            R"("quality":"low","size":"1024x1024"})");
}

TEST_F(GenerateTest, StatusesOtherThan200AreReportedAndRedirectsNotFollowed) {
  const std::string good = answer_with(base64_encode(png()));
  // The redirect target would serve a good image, so a client that followed it would succeed and
  // the case would fail.
  server_.on("POST", "/elsewhere", {FakeResponse::json(200, good)});
  struct Case {
    FakeResponse response;
    std::uint16_t status;
  };
  // The 429 and 201 answers carry a complete, valid image, which shows that the body does not
  // rescue a status other than 200. The redirects cover a relative and an absolute target.
  const std::vector<Case> cases = {
      {FakeResponse::json(401, R"({"error":{"message":"Incorrect API key"}})"), 401},
      {FakeResponse::json(429, good), 429},
      {FakeResponse::text(500, "oops"), 500},
      {FakeResponse::redirect(302, "/elsewhere"), 302},
      {FakeResponse::redirect(307, server_.url("/elsewhere")), 307},
      {FakeResponse::json(201, good), 201},
      // Over the answer cap, but not a 200: the status is what counts.
      {FakeResponse::text(503, std::string(kMaxAnswerBytes + 10, 'x')), 503},
  };
  for (const Case& c : cases) {
    answer({c.response});
    ImageError e = failure();
    EXPECT_EQ(e.kind(), Kind::ProviderStatus) << c.status;
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.what(), "the image provider answered HTTP " + std::to_string(c.status));
  }
  EXPECT_TRUE(server_.requests("/elsewhere").empty());
  // One request for each of the seven cases: nothing is retried, not even after 429 or 503.
  EXPECT_EQ(server_.request_count(), cases.size());
  // The folder was made before asking; no image is in it.
  EXPECT_TRUE(names_in(assets()).empty());
}

TEST_F(GenerateTest, AnswersWithoutOneUsableImage) {
  // 61 is 20 * 3 + 1, so the last group holds a single byte and the text of 84 characters ends in
  // "==".
  const std::string b64 = base64_encode(png(3, 3, 61));  // 61 bytes: padded
  std::string unpadded = b64;
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, b64);
  // The explicit length 10 keeps the zero byte inside the literal. With 92 bytes in total the data
  // is longer than the smallest PNG, so it is refused for its content and not for being short.
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10) + std::string(80, '\x11') + "\xff\xd9";
  struct Case {
    std::string name;
    std::string body;
    Kind kind;
  };
  // The cases go from a wrong JSON shape through base64 that is not canonical to decoded bytes
  // that are no PNG or too many. In "line breaks" the doubled backslash is a JSON escape, so the
  // decoded string holds a real newline.
  const std::vector<Case> cases = {
      {"empty data", R"({"data":[]})", Kind::NoImageInAnswer},
      {"no data", R"({"created":1})", Kind::NoImageInAnswer},
      {"data not an array", R"({"data":{"b64_json":")" + b64 + R"("}})", Kind::NoImageInAnswer},
      {"missing b64_json", R"({"data":[{"url":"https://example.invalid/x.png"}]})", Kind::NoImageInAnswer},
      {"b64_json not a string", R"({"data":[{"b64_json":17}]})", Kind::NoImageInAnswer},
      {"first element not an object", R"({"data":[")" + b64 + R"("]})", Kind::NoImageInAnswer},
      {"no padding", answer_with(unpadded), Kind::NoImageInAnswer},
      {"line breaks", answer_with(b64.substr(0, 40) + "\\n" + b64.substr(40)), Kind::NoImageInAnswer},
      {"not JSON", "<html>busy</html>", Kind::NoImageInAnswer},
      {"empty body", "", Kind::NoImageInAnswer},
      {"a JPEG", answer_with(base64_encode(jpeg)), Kind::NotPng},
      {"a damaged PNG", answer_with(base64_encode(png(0, 3, 60))), Kind::NotPng},
      {"too long an image text", answer_with(std::string(kMaxBase64Chars + 4, 'A')), Kind::TooLarge},
      {"too many decoded bytes", answer_with(base64_encode(png(1, 1, kMaxImageBytes + 1))), Kind::TooLarge},
      {"answer over the cap", answer_with(std::string(kMaxAnswerBytes, 'A')), Kind::TooLarge},
  };
  for (const Case& c : cases) {
    answer({FakeResponse::json(200, c.body)});
    EXPECT_EQ(failure().kind(), c.kind) << c.name;
  }
  // An answer over the cap without a declared length is cut off while it arrives.
  FakeResponse endless = FakeResponse::json(200, answer_with(std::string(kMaxAnswerBytes, 'A')));
  endless.chunked = true;
  answer({endless});
  EXPECT_EQ(failure().kind(), Kind::TooLarge);
  // Within the cap, chunked is as good as any answer.
  FakeResponse chunked = FakeResponse::json(200, answer_with(b64));
  chunked.chunked = true;
  answer({chunked});
  EXPECT_EQ(generate().width, 3u);
  // This removes the one image of the successful call above. An empty folder afterwards proves
  // that none of the failed answers left a file.
  fs::remove(assets() / *names_in(assets()).begin());
  EXPECT_TRUE(names_in(assets()).empty());
  EXPECT_EQ(temp_files(root()), 0);

  // Further images are ignored; the first one is stored.
  answer({FakeResponse::json(200, R"({"data":[{"b64_json":")" + b64 + R"("},{"b64_json":"!"}]})")});
  // The second entry is not base64 at all, so success means it was never decoded.
  EXPECT_EQ(generate().width, 3u);
}

TEST_F(GenerateTest, KeyAndPromptAreCheckedBeforeAnyRequest) {
  answer({FakeResponse::json(200, answer_with(base64_encode(png())))});
  struct Case {
    std::string name;
    std::string key;
    std::string prompt;
    Kind kind;
  };
  // With both values missing, the key is reported first. A key is not trimmed as the prompt is: a
  // blank at its end is refused, and so is a line break that would start a new header.
  const std::vector<Case> cases = {
      {"empty key", "", "a cat", Kind::MissingApiKey},
      {"empty key before an empty prompt", "", " ", Kind::MissingApiKey},
      {"trailing space", "sk-test ", "a cat", Kind::InvalidApiKey},
      {"trailing newline", "sk-test\n", "a cat", Kind::InvalidApiKey},
      {"inner space", "sk test", "a cat", Kind::InvalidApiKey},
      {"header injection", "sk\r\nx-other: 1", "a cat", Kind::InvalidApiKey},
      {"non-ASCII", "sk-t\xc3\xa9st", "a cat", Kind::InvalidApiKey},
      {"DEL", "sk-\x7f", "a cat", Kind::InvalidApiKey},
      {"blank prompt", kKey, " \t\n\u00a0\u2003", Kind::EmptyPrompt},
      {"empty prompt", kKey, "", Kind::EmptyPrompt},
      {"4001 characters", kKey, std::string(4001, 'p'), Kind::PromptTooLong},
      {"4001 two-byte characters", kKey, [] {
         std::string s;
         for (int i = 0; i < 4001; ++i) s += "\xc3\xa9";
         return s;
       }(),
       Kind::PromptTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.key, c.prompt).kind(), c.kind) << c.name;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // Unlike a failure reported by the provider, which leaves an empty assets folder, a refusal here
  // comes before any folder is made.
  EXPECT_FALSE(fs::exists(root() / ".quillo"));

  // 4000 characters are fine, counted as characters and trimmed first.
  std::string wide;
  // 8000 bytes but 4000 characters, so a limit counted in bytes would refuse it.
  for (int i = 0; i < 4000; ++i) wide += "\xc3\xa9";
  // 4004 characters as passed, 4000 after trimming; measuring before trimming would refuse it.
  EXPECT_NO_THROW(generate(kKey, std::string(4000, 'p') + "   \n"));
  EXPECT_NO_THROW(generate(kKey, wide));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].body, testing::HasSubstr("\"prompt\":\"" + std::string(4000, 'p') + "\","));
  EXPECT_THAT(requests[1].body, testing::HasSubstr("\"prompt\":\"" + wide + "\","));
}

TEST_F(GenerateTest, NoAnswerMeansUnreachable) {
  // The time limit covers the whole exchange.
  endpoint_.time_limit = std::chrono::milliseconds(300);
  FakeResponse slow = FakeResponse::json(200, answer_with(base64_encode(png())));
  // The delay is well above the limit of 300 ms. The bound of 4 seconds below leaves room for a
  // slow machine and still fails if the call waits for the answer.
  slow.delay = std::chrono::seconds(5);
  answer({slow});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure().kind(), Kind::ProviderUnreachable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  // Nobody listening.
  int port;
  {
    // Starting a server and destroying it at the end of the block yields a port that was just
    // free, so a connection to it is refused.
    FakeHttpServer gone;
    port = gone.port();
  }
  endpoint_.url = "http://127.0.0.1:" + std::to_string(port) + kRoute;
  ImageError e = failure();
  EXPECT_EQ(e.kind(), Kind::ProviderUnreachable);
  EXPECT_STREQ(e.what(), "the image provider could not be reached");
}

}  // namespace

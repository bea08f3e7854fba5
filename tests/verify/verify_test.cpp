// The key check against the fake HTTP server on 127.0.0.1 (the providers' origins
// pointed at it), and the removal of the key from every detail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/json.h"
#include "core/verify/verify.h"
#include "tests/support/fake_http.h"

namespace {

using namespace quillo_core::verify;
using quillo_test::FakeHttpServer;
using quillo_test::FakeRequest;
using quillo_test::FakeResponse;

// The fixture tests send verify_api_key to a fake server that stands in for all three providers at
// once, so the provider name alone decides which path and headers arrive. Each test scripts an
// answer, makes the check, then compares both the KeyCheck and the request the server recorded.
// Every fixture test gets a fresh server, so recorded requests do not carry over between tests.
// The plain tests at the end call redact, scrub, one_line and detail directly and pin the text
// rules behind the details.
class KeyCheckTest : public testing::Test {
 protected:
  KeyCheck verify(std::string_view provider, std::string_view key) const {
    return verify_api_key(provider, key, Origins{server_.url(), server_.url(), server_.url()});
  }

  FakeHttpServer server_;
};

struct Route {
  std::string provider;
  std::string path;
  std::string list_member;
  // The headers the key goes in, and the fixed ones, for the key "k-123456789".
  std::vector<std::pair<std::string, std::string>> headers;
};

// The first two routes share a path and differ only in their headers, so a mix-up between them
// shows in the header checks and not in the target.
const Route kRoutes[] = {
    {"anthropic", "/v1/models", "data", {{"x-api-key", "k-123456789"}, {"anthropic-version", "2023-06-01"}}},
    {"openai", "/v1/models", "data", {{"authorization", "Bearer k-123456789"}}},
    {"google", "/v1beta/models", "models", {{"x-goog-api-key", "k-123456789"}}},
};

// Builds the smallest list worth counting: list_body("data", 2) gives
// {"data":[{"id":"m0"},{"id":"m1"}]}.
std::string list_body(const std::string& member, std::size_t n) {
  quillo_core::util::json list = quillo_core::util::json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back({{"id", "m" + std::to_string(i)}});
  return quillo_core::util::json{{member, list}}.dump();
}

TEST_F(KeyCheckTest, EachProviderRouteClassifiesTheAnswer) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.provider);
    // Over 1 MiB of an otherwise good list.
    std::string huge = list_body(route.list_member, 80'000);
    // Guards the premise of the oversized case. The ids m10000 to m79999 take 16 bytes each with
    // their comma, 1,120,000 bytes in all, which is already past 1 MiB. If the limit were raised
    // above the body's size, this line would fail first and name the cause.
    ASSERT_GT(huge.size(), kMaxAnswerBytes);
    struct Case {
      FakeResponse answer;
      std::string want;  // the KeyCheck as JSON text
    };
    // A 200 always means connected here, and the body only affects the count: text, a member that
    // is an object instead of an array, and an oversized list all count as 0. A 429 also leaves
    // the key connected. The detail is the status, followed by the provider's message when the
    // body has one.
    const std::vector<Case> cases = {
        {FakeResponse::json(200, list_body(route.list_member, 3)), R"({"kind":"connected","models":3})"},
        {FakeResponse::text(200, "models: many"), R"({"kind":"connected","models":0})"},
        {FakeResponse::json(200, quillo_core::util::json{{route.list_member, {{"a", 1}}}}.dump()),
         R"({"kind":"connected","models":0})"},
        {FakeResponse::json(200, huge), R"({"kind":"connected","models":0})"},
        {FakeResponse::json(429, R"({"error":{"message":"slow down"}})"), R"({"kind":"connected","models":0})"},
        {FakeResponse::json(401, R"({"error":{"message":"invalid x-api-key"}})"),
         R"({"kind":"rejected","detail":"HTTP 401: invalid x-api-key"})"},
        {FakeResponse::text(401, "Unauthorized"), R"({"kind":"rejected","detail":"HTTP 401"})"},
        {FakeResponse::json(500, R"({"error":{"message":"overloaded"}})"),
         R"({"kind":"unreachable","detail":"HTTP 500: overloaded"})"},
        {FakeResponse::redirect(302, "/elsewhere"), R"({"kind":"unreachable","detail":"HTTP 302"})"},
    };
    for (const Case& c : cases) {
      server_.on("GET", route.path, {c.answer});
      // The server keeps its requests across cases and routes, so the count is taken relative to
      // this point.
      const std::size_t before = server_.request_count();
      KeyCheck check = verify(route.provider, "k-123456789");
      // Comparing the JSON text also proves that a connected result carries no detail and a failed
      // one no model count.
      EXPECT_EQ(quillo_core::util::dump(key_check_json(check)), c.want) << c.answer.status;

      auto requests = server_.requests();
      // Has to be an ASSERT: back() on an empty list would be undefined behaviour.
      ASSERT_EQ(requests.size(), before + 1) << "one request, the redirect not followed";
      const FakeRequest& sent = requests.back();
      EXPECT_EQ(sent.method, "GET");
      EXPECT_EQ(sent.target, route.path);
      EXPECT_TRUE(sent.body.empty());
      for (const auto& [name, value] : route.headers) EXPECT_EQ(sent.header(name), value) << name;
    }
  }
  EXPECT_TRUE(server_.requests("/elsewhere").empty());
}

TEST_F(KeyCheckTest, DetailsNeverCarryTheKey) {
  const std::string key = "sk-live-0123456789abcdef";
  // The provider quotes the key, and a fragment of it elsewhere in its answer.
  server_.on("GET", "/v1/models",
             {FakeResponse::json(401, R"({"error":{"message":"Incorrect API key provided: )" + key +
                                          R"(. Fragment 89abcdef0."}})")});
  KeyCheck check = verify("openai", key);
  // The last eight bytes of the key are masked inside "89abcdef0", while the 0 after them stays
  // because the key does not continue that way.
  EXPECT_EQ(check, KeyCheck::rejected("HTTP 401: Incorrect API key provided: [redacted]. Fragment [redacted]0."));

  // No answer at all: the client's own text, which names the address but no key.
  const std::string closed = [] {
    FakeHttpServer gone;
    // The URL is copied out before the server is destroyed at the end of the lambda, which leaves
    // an address with no server behind it.
    return gone.url();
  }();
  check = verify_api_key("anthropic", key, Origins{closed, closed, closed});
  EXPECT_EQ(check.kind, KeyCheck::Kind::Unreachable);
  EXPECT_FALSE(check.detail.empty());
  // Seven digits are searched for, one fewer than the shortest stretch redact masks in a long key,
  // so a partly masked key would be noticed too.
  EXPECT_EQ(check.detail.find("0123456"), std::string::npos) << check.detail;
}

TEST_F(KeyCheckTest, RefusesWithoutARequest) {
  // The route answers 200, so a bad key that did get sent would come back as connected and fail
  // the comparison.
  server_.on("GET", "/v1/models", {FakeResponse::json(200, R"({"data":[]})")});
  EXPECT_EQ(verify("openai", "sk-good\nX-Injected: 1"), KeyCheck::unreachable(std::string(kKeyNotHeaderValue)));
  EXPECT_EQ(verify("anthropic", std::string("sk\x7f")), KeyCheck::unreachable(std::string(kKeyNotHeaderValue)));
  EXPECT_EQ(verify("openai-codex", "sk"), KeyCheck::rejected("openai-codex does not take an API key"));
  // Must stand before the tab case, which does send a request.
  EXPECT_EQ(server_.request_count(), 0u);
  // A tab is a valid header character.
  EXPECT_EQ(verify("openai", "sk\tgood"), KeyCheck::connected(0));
}

TEST(Redact, HidesTheKeyAndEveryStretchOfEightBytesOfIt) {
  const std::string long_key = "0123456789abcdef";
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    std::string want;
  };
  // With a key of eight bytes or more, touching stretches merge: "01234567" directly before the
  // whole key gives one mark. Two copies of the seven-byte key side by side give two. The run
  // grows to whole UTF-8 characters, since half a character left behind would be invalid text. The
  // split literals keep the letters after \xAC from being read as more hex digits.
  const Case cases[] = {
      {"an empty key", "anything", "", "anything"},
      {"a short key, whole only", "x abcdefg y abcdef abcdefgabcdefg", "abcdefg",
       "x [redacted] y abcdef [redacted][redacted]"},
      {"the whole key", "key=0123456789abcdef;", long_key, "key=[redacted];"},
      {"a fragment of eight bytes", "..23456789..", long_key, "..[redacted].."},
      {"a fragment of seven bytes stays", "..2345678..", long_key, "..2345678.."},
      {"two overlapping copies are one run", "012345670123456789abcdef!", long_key, "[redacted]!"},
      {"two separate stretches", "01234567 and 89abcdef", long_key, "[redacted] and [redacted]"},
      {"a run ending inside a character takes all of it", "xabcdefg\xC3\xA9y", "abcdefg\xC3",
       "x[redacted]y"},
      {"a run starting inside a character takes all of it", "\xE2\x82\xAC" "abcdefgz", "\xAC" "abcdefg",
       "[redacted]z"},
      {"a text shorter than a piece", "0123", long_key, "0123"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.key), c.want) << c.name;
}

TEST(Scrub, MasksEveryStringOfAJsonBodyAndRedactsOtherText) {
  const std::string key = "0123456789abcdef";
  // Member names are masked as well as values, numbers and booleans pass through, and the body is
  // written back without its spaces.
  EXPECT_EQ(scrub(R"({"0123456789abcdef": ["x 0123456789abcdef", {"n": 1, "s": "89abcdef"}], "t": true})", key),
            R"({"0123456789abcdef":["x [redacted]",{"n":1,"s":"[redacted]"}],"t":true})");
  EXPECT_EQ(scrub("bad key 0123456789abcdef", key), "bad key [redacted]");
  // Nested deeper than the strict reader takes: redacted as text, never written back.
  std::string deep = std::string(300, '[') + "\"0123456789abcdef\"" + std::string(300, ']');
  EXPECT_EQ(scrub(deep, key), std::string(300, '[') + "\"[redacted]\"" + std::string(300, ']'));
}

TEST(OneLine, CutsAfterOneHundredAndSixtyCharacters) {
  const std::string e = "\xC3\xA9";  // one character of two bytes
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    std::string want;
  };
  // The limit counts characters, not bytes: 160 two-byte characters are 320 bytes and stay whole.
  // The ellipsis counts too, so 161 characters become 159 plus one.
  const Case cases[] = {
      {repeat("a", 160), repeat("a", 160)},
      {repeat("a", 161), repeat("a", 159) + "\u2026"},
      {repeat(e, 160), repeat(e, 160)},
      {repeat(e, 161), repeat(e, 159) + "\u2026"},
      {"two\nlines", "two\nlines"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.want) << c.text.size();
  // The limit covers the whole detail: the 10 characters of "HTTP 403: ", 149 of the message and
  // the ellipsis make 160.
  EXPECT_EQ(detail(403, R"({"error":{"message":")" + repeat("m", 200) + "\"}}"),
            "HTTP 403: " + repeat("m", 149) + "\u2026");
}

}  // namespace

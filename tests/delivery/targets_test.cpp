// The article-target read over a scripted transport: the path, and the order in
// which a target answer's checks decide between an invalid answer and a bad id.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/publishing/client.h"
#include "tests/support/fake_delivery.h"

namespace {

using namespace quillo_core::publishing;
using quillo_core::util::dump;
using quillo_core::util::json;
using Answer = quillo_test::FakeTransport::Answer;

// This id is also written into kTargetPath and into the base answer's site_id; the three must
// change together.
constexpr const char* kSite = "site-1";
constexpr const char* kTargetPath = "/api/quillo/v1/sites/site-1/article-target";

json choice(std::string id, std::string label) { return json{{"id", std::move(id)}, {"label", std::move(label)}}; }

// Gives the entries distinct ids, c-0 up to c-999 for a count of 1000, so a long list differs from
// a short one only in its length.
json choices(std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(choice("c-" + std::to_string(i), "Choice"));
  return list;
}

// A target of site-1 owned by FakeTransport's organization "org-1".
json target_answer() {
  // Accepted unchanged, so each row of the check table can break one or two fields and know which
  // of them decided the outcome. The empty tags list is part of that: a list without entries is
  // valid.
  return json{{"site_id", kSite},
              {"organization_id", "org-1"},
              {"publish_target_id", "blog_posts"},
              {"label", "Blog"},
              {"authors", json::array({choice("ann", "Ann")})},
              {"categories", json::array({choice("news", "News")})},
              {"tags", json::array()},
              {"templates", json::array({choice("t-1", "Standard")})},
              {"reviewers", json::array({choice("bo", "Bo")})},
              {"bridge_version", "2.1"},
              {"template_revision", "tr-7"},
              {"render_version", "r-3"},
              {"preview_supported", true},
              {"guarded_write_supported", false},
              {"separate_reviewer_required", true},
              {"policy_revision", "pr-1"}};
}

// Each test gets its own transport, but the rows of a loop share it, so its request log grows from
// row to row. Only the test that makes a single read counts requests.
struct Target : testing::Test {
  quillo_test::FakeTransport transport;

  Delivery<ArticleTarget> read(const json& answer) {
    // The answer has to be scripted before the read, which runs to its end inside the next line.
    transport.answer("GET", kTargetPath, Answer::ok(answer));
    // The identity is passed in by the caller here, whereas capabilities() obtains it by itself.
    return PublishingClient(transport).target_for(transport.current_identity(), kSite);
  }
};

TEST_F(Target, OneBareGetOfTheSitesTargetWrittenWithEveryKeyInOrder) {
  auto got = read(target_answer());
  ASSERT_TRUE(got) << got.error.message;
  auto sent = transport.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, kTargetPath);
  EXPECT_FALSE(sent[0].body);
  EXPECT_FALSE(sent[0].key);

  // The text is compared byte for byte, so it fixes the order of the keys as well as their values;
  // the empty tags list is written as [] and not left out.
  EXPECT_EQ(dump(to_record(*got)),
            R"({"site_id":"site-1","organization_id":"org-1","publish_target_id":"blog_posts","label":"Blog",)"
            R"("authors":[{"id":"ann","label":"Ann"}],"categories":[{"id":"news","label":"News"}],"tags":[],)"
            R"("templates":[{"id":"t-1","label":"Standard"}],"reviewers":[{"id":"bo","label":"Bo"}],)"
            R"("bridge_version":"2.1","template_revision":"tr-7","render_version":"r-3","preview_supported":true,)"
            R"("guarded_write_supported":false,"separate_reviewer_required":true,"policy_revision":"pr-1"})");
}

// When an answer has two faults, the error tells which check ran first. Site and organization come
// before the target id; the lists are then walked in turn, and within an entry the id is checked
// before the label.
TEST_F(Target, AnswerChecksInTheirOrder) {
  const PublishingError invalid = failure(kInvalidOrOversizedResponse);
  const PublishingError bad_id = failure(kInvalidResourceId);
  // The longest accepted label; the refused ones append a single character to make 1025 bytes.
  const std::string label_1024(1024, 'x');
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    // Empty means that the answer is accepted.
    std::optional<PublishingError> error;
  };
  // Both limits are inclusive: 1000 entries and 128 id bytes pass, 1001 and 129 do not. Exceeding
  // a count or a label length makes the answer invalid, while an id that is too long or has a
  // character such as "/" or "!" is reported as a bad id.
  const Case cases[] = {
      {"site in other case", [](json& a) { a["site_id"] = "Site-1"; }, invalid},
      {"other organization", [](json& a) { a["organization_id"] = "org-2"; }, invalid},
      {"other site before a bad target id",
       [](json& a) {
         // The empty target id alone would give bad_id, as the next row shows; here the foreign
         // site is found first and the answer is invalid.
         a["site_id"] = "site-2";
         a["publish_target_id"] = "";
       },
       invalid},
      {"empty target id", [](json& a) { a["publish_target_id"] = ""; }, bad_id},
      {"1000 authors", [](json& a) { a["authors"] = choices(1000); }, std::nullopt},
      {"1001 authors", [](json& a) { a["authors"] = choices(1001); }, invalid},
      {"label of 1024 bytes", [&](json& a) { a["tags"] = json::array({choice("t", label_1024)}); }, std::nullopt},
      {"label of 1025 bytes", [&](json& a) { a["tags"] = json::array({choice("t", label_1024 + "x")}); }, invalid},
      {"id of 128 bytes", [](json& a) { a["reviewers"] = json::array({choice(std::string(128, 'r'), "R")}); },
       std::nullopt},
      {"id of 129 bytes", [](json& a) { a["reviewers"] = json::array({choice(std::string(129, 'r'), "R")}); },
       bad_id},
      {"bad id and long label in one entry",
       [&](json& a) { a["templates"] = json::array({choice("t/1", label_1024 + "x")}); }, bad_id},
      {"long label in an earlier list than a bad id",
       [&](json& a) {
         // Authors are checked before categories, so the long label wins over "news!" and the
         // answer is invalid.
         a["authors"] = json::array({choice("ann", label_1024 + "x")});
         a["categories"] = json::array({choice("news!", "News")});
       },
       invalid},
      {"bad id in an earlier list than a long label",
       [&](json& a) {
         // The reverse case: categories come before reviewers, so "news!" is met first and the
         // long label is not reached.
         a["categories"] = json::array({choice("news!", "News")});
         a["reviewers"] = json::array({choice("bo", label_1024 + "x")});
       },
       bad_id},
      {"choice with an extra key", [](json& a) { a["authors"][0]["email"] = "a@example.com"; }, invalid},
      {"flag as text", [](json& a) { a["preview_supported"] = "true"; }, invalid},
      {"missing key", [](json& a) { a.erase("policy_revision"); }, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = target_answer();
    c.change(answer);
    auto got = read(answer);
    // Splits on whether an error is expected, since got.error means something only for a refused
    // answer.
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error, *c.error);
    } else {
      EXPECT_TRUE(got) << got.error.message;
    }
  }
}

TEST_F(Target, SiteIdThatWouldChangeThePathIsRefusedBeforeSending) {
  // Put into the path as it is, this id would climb out of the sites segment towards the
  // capabilities address. It is refused as an id, and the empty log proves that this happens
  // before sending.
  auto got = PublishingClient(transport).target_for(transport.current_identity(), "site-1/../../capabilities");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error, failure(kInvalidResourceId));
  EXPECT_TRUE(transport.requests().empty());
}

TEST_F(Target, TransportFailuresComeBackUnchanged) {
  // One failure of the network and one of the connection: neither is turned into the
  // invalid-answer error used for bad content.
  for (const PublishingError& error : {network_unavailable(), failure(kReopenDelivery)}) {
    transport.answer("GET", kTargetPath, Answer::fail(error));
    auto got = PublishingClient(transport).target_for(transport.current_identity(), kSite);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error, error);
  }
}

}  // namespace

// The tool server over a temporary vault: raw lines to exact reply lines, the vault
// tools, and the image tools against a fake image provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/agents/keychain_images.h"
#include "core/rpc/dispatcher.h"
#include "core/search/search.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/vault/vault.h"
#include "tests/images/png_bytes.h"
#include "tests/support/fake_http.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vault_state.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::rpc::Dispatcher;
using quillo_core::rpc::StreamEvent;
using quillo_core::util::json;
using quillo_test::FakeHttpServer;
using quillo_test::FakeResponse;
using quillo_test::TempDir;

// An in-memory key store, or one that cannot be read.
class MapKeys : public quillo_core::config::KeyStore {
 public:
  std::optional<std::string> get(std::string_view account) override {
    if (broken) throw quillo_core::config::ConfigError::keychain("locked");
    auto it = keys.find(std::string(account));
    return it == keys.end() ? std::nullopt : std::optional(it->second);
  }
  void set(std::string_view account, std::string_view secret) override {
    keys[std::string(account)] = std::string(secret);
  }
  void remove(std::string_view account) override { keys.erase(std::string(account)); }

  std::map<std::string, std::string> keys;
  bool broken = false;
};

class ToolServer : public ::testing::Test {
 protected:
  ToolServer() {
    vault_.write("a.md", "# Alpha\n\nThe lighthouse keeper. The lighthouse.\n");
    vault_.write("b.md", "---\ntags: [x]\n---\n# Beta\nlighthouse\n");
    auto vault = quillo_core::vault::Vault::open(vault_.path());
    auto index = quillo_core::search::SearchIndex::build(vault);
    core_ = quillo_core::documents::make_vault(std::move(vault), std::move(index));
    auto [tx, rx] = quillo_core::rpc::stream_channel();
    dispatcher_ = std::make_shared<Dispatcher>(core_, std::move(tx));
    events_ = std::make_unique<quillo_core::rpc::StreamReceiver>(std::move(rx));
  }

  std::optional<std::string> line(std::string_view text) { return dispatcher_->handle_line(text); }

  // The reply to one call, parsed.
  json call(const std::string& method, json params) {
    json message = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    auto reply = line(quillo_core::util::dump(message));
    return reply ? json::parse(*reply) : json();
  }
  static std::string error_of(const json& reply) {
    return reply.contains("error") ? reply["error"]["message"].get<std::string>() : "";
  }

  void poison_core() { quillo_test::poison_vault(core_); }

  TempDir vault_;
  quillo_core::documents::PinnedVault core_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<quillo_core::rpc::StreamReceiver> events_;
};

TEST_F(ToolServer, AnswersRawLinesWithExactReplies) {
  const std::string png64 = quillo_core::util::base64_encode(images_test::png());
  const std::string docs = R"({"docs":[{"id":"a.md","title":"Alpha"},{"id":"b.md","title":"Beta"}]})";
  struct Case {
    std::string line;
    std::optional<std::string> reply;
  };
  const Case cases[] = {
      {"", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"1 2", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"tool.list_vault"} x)",
       R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
      {std::string(200, '[') + std::string(200, ']'),
       R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"[1,2]", std::nullopt},
      {R"("tool.list_vault")", std::nullopt},
      {R"({"id":1})", std::nullopt},
      {R"({"id":1,"method":5})",
       R"({"error":{"code":-32601,"message":"unknown method: "},"id":1,"jsonrpc":"2.0"})"},
      {R"({"method":"tool.list_vault"})", std::nullopt},
      {R"({"id":null,"method":"tool.list_vault"})", R"({"id":null,"jsonrpc":"2.0","result":)" + docs + "}"},
      {R"({"method":"tool.list_vault","id":{"z":[1,"a"],"b":2.5}})",
       R"({"id":{"b":2.5,"z":[1,"a"]},"jsonrpc":"2.0","result":)" + docs + "}"},
      {R"({"id":"e","method":"event.stream","params":{"session_id":"s","kind":"text","data":"x"}})",
       R"({"error":{"code":-32601,"message":"unknown method: event.stream"},"id":"e","jsonrpc":"2.0"})"},
      {R"({"method":"event.stream","params":{"session_id":"s1","kind":"text","data":{"a":1}}})", std::nullopt},
      {R"({"method":"event.stream","params":{"session_id":"s1","kind":"done","data":"{\"ok\":true}"}})",
       std::nullopt},
      {R"({"id":2,"method":"tool.generate_image","params":{"prompt":"a cat"}})",
       R"({"error":{"code":-32601,"message":"unknown method: tool.generate_image"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"tool.read_document"})",
       R"({"error":{"code":-32602,"message":"missing param: id"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"tool.read_document","params":{"id":"../x.md"}})",
       R"({"error":{"code":-32602,"message":"invalid doc id: ../x.md"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"tool.propose_edit","params":{"doc_id":"a.md","new_text":"y"}})",
       R"({"error":{"code":-32602,"message":"missing param: old_text"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tool.nope","params":[]})",
       R"({"error":{"code":-32601,"message":"unknown method: tool.nope"},"id":6,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(c.line), c.reply) << c.line;

  // The notifications became stream events, in order; data that is not a text is empty.
  EXPECT_EQ(events_->receive(), (StreamEvent{"s1", "text", ""}));
  EXPECT_EQ(events_->receive(), (StreamEvent{"s1", "done", R"({"ok":true})"}));

  // Importing needs no image tool.
  json imported = call("internal.import_generated_image", {{"png_base64", png64}});
  ASSERT_TRUE(imported.contains("result")) << imported;
  const std::string path = imported["result"]["path"];
  EXPECT_EQ(imported["result"], (json{{"path", path}, {"markdown", "![Generated image](" + path + ")"},
                                      {"width", 2}, {"height", 3}, {"bytes", 45}, {"mime", "image/png"}}));
  EXPECT_TRUE(fs::is_regular_file(vault_.path() / path));
  EXPECT_EQ(error_of(call("internal.import_generated_image", {{"png_base64", "not base64!"}})).empty(), false);

  // With the core poisoned an unknown method is the lock's error, not an unknown method.
  poison_core();
  EXPECT_EQ(line(R"({"id":7,"method":"tool.nope"})"),
            R"({"error":{"code":-32000,"message":"internal error: state lock poisoned"},"id":7,"jsonrpc":"2.0"})");
}

TEST_F(ToolServer, SearchLimitIsANonNegativeJsonInteger) {
  struct Case {
    std::string limit;  // JSON text, or "" for none
    std::optional<std::size_t> hits;  // nothing: refused
  };
  const Case cases[] = {
      {"", 2},    {"0", 1},      {"1", 1},      {"18446744073709551615", 2},
      {"1.0", {}}, {"1e3", {}}, {"2.5", {}}, {"-1", {}}, {"null", {}}, {"\"3\"", {}},
  };
  for (const Case& c : cases) {
    std::string text = R"({"id":1,"method":"tool.search_vault","params":{"query":"lighthouse")";
    if (!c.limit.empty()) text += R"(,"limit":)" + c.limit;
    text += "}}";
    json reply = json::parse(*line(text));
    if (c.hits) {
      ASSERT_TRUE(reply.contains("result")) << c.limit << reply;
      EXPECT_EQ(reply["result"]["hits"].size(), *c.hits) << c.limit;
    } else {
      EXPECT_EQ(reply["error"], (json{{"code", -32602}, {"message", "invalid param: limit"}})) << c.limit;
    }
  }
  json hit = call("tool.search_vault", {{"query", "keeper"}})["result"]["hits"][0];
  EXPECT_EQ(hit["id"], "a.md");
  EXPECT_TRUE(hit["score"].is_number());
  EXPECT_EQ(hit["snippet"], "The lighthouse keeper. The lighthouse.");
}

TEST_F(ToolServer, ReadsCreatesAndProposesThroughTheVault) {
  json doc = call("tool.read_document", {{"id", "b.md"}})["result"];
  EXPECT_EQ(doc["front_matter"], (json{{"tags", {"x"}}}));
  EXPECT_EQ(doc["body"], "# Beta\nlighthouse\n");
  EXPECT_EQ(doc["raw"], "---\ntags: [x]\n---\n# Beta\nlighthouse\n");
  EXPECT_EQ(doc["hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(call("tool.read_document", {{"id", "a.md"}})["result"]["front_matter"], nullptr);

  // Attached files are refused by id in any case, and through a linked folder.
  vault_.write(".quillo/refs/frame/notes.md", "secret");
  fs::create_directory_symlink(vault_.path() / ".quillo/refs/frame", vault_.path() / "linked");
  EXPECT_EQ(error_of(call("tool.read_document", {{"id", ".Quillo/REFS/frame/notes.md"}})),
            "Use read_reference for attached files.");
  EXPECT_EQ(error_of(call("tool.read_document", {{"id", "linked/notes.md"}})), "Use read_reference for attached files.");
  EXPECT_EQ(error_of(call("tool.read_document", {{"id", "gone/missing.md"}})), "document not found: gone/missing.md");
  EXPECT_FALSE(core_.poisoned());

  json created = call("tool.create_document", {{"title", "Zebra crossing"}});
  ASSERT_TRUE(created.contains("result")) << created;
  const std::string id = created["result"]["id"];
  EXPECT_EQ(call("tool.search_vault", {{"query", "Zebra"}})["result"]["hits"][0]["id"], id);

  EXPECT_EQ(error_of(call("tool.propose_edit", {{"doc_id", "a.md"}, {"old_text", "The lighthouse"}, {"new_text", "A"}})),
            "old_text occurs 2 times; must be unique");
  EXPECT_EQ(call("tool.propose_edit", {{"doc_id", "a.md"}, {"old_text", "keeper"}, {"new_text", "guard"}})["result"],
            (json{{"proposal_id", 0}, {"status", "pending"}}));
  EXPECT_FALSE(core_.poisoned());
}

TEST(AltText, KeepsTheWordsOfThePrompt) {
  const std::string hundred(100, 'a');
  const std::string eighty(80, 'b');
  struct Case {
    std::string prompt;
    std::string alt;
  };
  const Case cases[] = {
      {"a [red] *cat* under_the `moon`\non\ta (roof) <x>\\y", "a red cat under the moon on a roof x y"},
      {"  \xE2\x80\x83spaced\xC2\x85out  ", "spaced out"},
      {hundred, std::string(79, 'a') + "\xE2\x80\xA6"},
      {eighty, eighty},
      {std::string(78, 'c') + " dd" + std::string(10, 'e'), std::string(78, 'c') + "\xE2\x80\xA6"},
      {"", ""},
      {"[]*_", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(quillo_core::rpc::alt_text(c.prompt), c.alt) << c.prompt;
}

TEST_F(ToolServer, GeneratesImagesWithTheStoredOpenAiKey) {
  FakeHttpServer server;
  const std::string b64 = quillo_core::util::base64_encode(images_test::png(4, 5, 60));
  server.on("POST", "/v1/images/generations",
            {FakeResponse::json(200, R"({"created":1,"data":[{"b64_json":")" + b64 + R"("}]})")});
  auto keys = std::make_shared<MapKeys>();
  quillo_core::images::Endpoint endpoint{server.url("/v1/images/generations"), std::chrono::seconds(20), false};
  dispatcher_->with_images(std::make_shared<quillo_app::KeychainImages>(keys, endpoint));

  EXPECT_EQ(error_of(call("tool.generate_image", {{"prompt", "a cat"}})),
            "add an OpenAI API key in provider settings to generate images");
  keys->keys["provider:openai"] = " \t";
  EXPECT_EQ(error_of(call("tool.generate_image", {{"prompt", "a cat"}})),
            "add an OpenAI API key in provider settings to generate images");
  keys->broken = true;
  EXPECT_EQ(error_of(call("tool.generate_image", {{"prompt", "a cat"}})),
            quillo_core::images::ImageError(quillo_core::images::ImageError::Kind::KeychainUnavailable).what());
  EXPECT_TRUE(server.requests().empty());

  keys->broken = false;
  keys->keys["provider:openai"] = "sk-test";
  json reply = call("tool.generate_image", {{"prompt", "a [red] cat\tin_the *rain*"}});
  ASSERT_TRUE(reply.contains("result")) << reply;
  const std::string path = reply["result"]["path"];
  EXPECT_EQ(reply["result"], (json{{"path", path}, {"markdown", "![a red cat in the rain](" + path + ")"},
                                   {"width", 4}, {"height", 5}, {"bytes", 60}, {"mime", "image/png"}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-test");
  EXPECT_FALSE(core_.poisoned());
}

}  // namespace

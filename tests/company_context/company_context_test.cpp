// Company context end to end, through the headless dispatcher: the user signs in to
// the fake Orvane through the browser and switches Brand Loom on; an agent request then
// carries the context receipt and the Brand Loom guidance to the real agent host's
// Claude engine (answering from the fake provider program), whose company-knowledge
// tool call is checked against the service around the search; switching Brand Loom
// on again moves the conversation to a new generation without its history.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/agents/runtime_locations.h"
#include "app/agents/live_agent_processes.h"
#include "app/orvane/orvane_state.h"
#include "core/brand_loom/receipt.h"
#include "core/brand_loom/scope.h"
#include "core/orvane/status.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "core/util/sha256.h"
#include "core/util/strict_json.h"
#include "tests/support/agent_world.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/fake_provider.h"
#include "tests/support/headless.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/processes.h"
#include "tests/support/runtime_fakes.h"
#include "tests/support/staged.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::util::json;
using quillo_test::FakeProvider;
using quillo_test::Result;

using quillo_test::kStaged;
constexpr const char* kDoc = "notes/a.md";
constexpr const char* kConversationId = "4d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a";
constexpr const char* kKnowledge = "Quillo Pro costs nine dollars a month.";

// The service side, made before the application so its origin can be configured.
struct OrvaneSide {
  quillo_test::FakeOrvane orvane;
  std::shared_ptr<quillo_test::MemoryCredentialStore> store = std::make_shared<quillo_test::MemoryCredentialStore>();

  std::shared_ptr<quillo_app::orvane_auth::OrvaneState> state() {
    return quillo_test::test_orvane_state(quillo_core::util::EnvVars()
                                              .set("QUILLO_ORVANE_ORIGIN", orvane.origin())
                                              .set("QUILLO_ORVANE_MANUAL_BROWSER", "1"),
                                          store);
  }
};

class CompanyContext : protected OrvaneSide, public quillo_test::AgentWorld {
 protected:
  static void SetUpTestSuite() { quillo_app::runtime_locations::RESOURCE_DIR.set(kStaged); }

  CompanyContext() : AgentWorld(std::make_shared<quillo_app::LiveAgentProcesses>(), state()) {
    open_vault_with(kDoc, "# A\n\nThe plan.\n");
    api_key_profile("claude-key", "anthropic", "claude-test", "sk-ant-test");
    orvane.seed_knowledge({{"id", "pricing"}, {"title", "Pricing"}, {"text", kKnowledge}});
  }
  ~CompanyContext() override { quillo_test::stop_agent_hosts(h_.agent_runtime()); }

  // The sign-in as the user does it: connect, then the browser on the status's address.
  void sign_in() {
    Result started = h_.dispatch("orvane_connect");
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(started.value().contains("authorization_url")) << started.value();
    quillo_test::FakeBrowser browser;
    ASSERT_TRUE(browser.open(started.value()["authorization_url"].get<std::string>()));
    ASSERT_TRUE(browser.wait_callback_reply());
    ASSERT_TRUE(quillo_test::eventually([&] { return h_.orvane().client()->snapshot().kind == "connected"; }));
  }

  void brand_loom_on() {
    Result set = h_.dispatch("brand_loom_set", {{"document_id", kDoc}, {"enabled", true}});
    ASSERT_TRUE(set.ok()) << set.error();
  }

  std::vector<json> ask(const std::string& session, const std::string& text, const std::string& history) {
    Result sent = prompt(session, kDoc, text, {{"profile_name", "claude-key"},
                                                {"conversation", {{"id", kConversationId}, {"history", history}}}});
    EXPECT_TRUE(sent.ok()) << sent.error();
    return h_.app().session_stream(session, std::chrono::seconds(90));
  }

  // The generation the conversation's boundary record names.
  std::string generation() const {
    const fs::path record = vault_.path() / ".quillo/state/document-context" / quillo_core::util::sha256_hex(kDoc) /
                            (std::string("conversation-") + kConversationId);
    return quillo_core::util::parse_strict_json(quillo_test::read_file(record))["generation"];
  }

  // True when the agent's conversation storage has a generation folder named `id`.
  bool conversation_folder(const std::string& id) const {
    for (const auto& entry : fs::recursive_directory_iterator(config_ / "conversations")) {
      if (entry.is_directory() && entry.path().filename() == id) return true;
    }
    return false;
  }

  // The streamed Messages requests the engine sent, in order.
  static std::vector<std::string> turns(const FakeProvider& fake) {
    std::vector<std::string> out;
    for (const json& body : fake.requests()) {
      if (body.value("stream", false) && body.contains("messages")) out.push_back(body["messages"].dump());
    }
    return out;
  }

  std::vector<std::string> service_paths(std::size_t from) const {
    std::vector<std::string> out;
    const auto log = orvane.log();
    for (std::size_t i = from; i < log.size(); ++i) out.push_back(log[i].method + " " + log[i].path);
    return out;
  }
};

// The text as it shows inside a dumped JSON value.
std::string as_dumped(const std::string& text) {
  const std::string quoted = quillo_core::util::dump(json(text));
  return quoted.substr(1, quoted.size() - 2);
}

TEST_F(CompanyContext, ARequestCarriesItsCompanyContextAndAChangeStartsANewGeneration) {
  FakeProvider fake(scratch_, {{"anthropic",
                                {{{"tool", "mcp__quillo__search_brand_loom"}, {"input", {{"query", " pricing "}}}},
                                 {{"text", "It costs nine dollars."}},
                                 {{"text", "A fresh start."}}}}});
  quillo_test::claude_uses_fake(config_, fake.origin());
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(brand_loom_on());

  const std::size_t before = orvane.log().size();
  auto first = ask("t1", "What does Pro cost?", "user: an earlier question");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back()["kind"], "done") << first.back();
  // The receipt goes out first.
  EXPECT_EQ(first.front(), (json{{"session_id", "t1"},
                                 {"kind", "context_status"},
                                 {"data", R"({"instruction_version":null,"message":"Company context authorized",)"
                                          R"("provider_policy_revision":"policy-1","sources":[],"status":"ready",)"
                                          R"("workflow_id":null})"}}));

  // The engine got the guidance ahead of the prompt, and then the search result.
  auto sent = turns(fake);
  ASSERT_EQ(sent.size(), 2u);
  const std::string guidance = quillo_core::brand_loom::instructions(quillo_core::brand_loom::BrandLoomScope{});
  EXPECT_TRUE(guidance.starts_with("The writer enabled their company's Orvane Brand Loom"));
  EXPECT_NE(sent[0].find(as_dumped(guidance + "\n\nWhat does Pro cost?")), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find(as_dumped(kKnowledge)), std::string::npos) << sent[1];
  // A new generation: the history the front end sent did not reach the engine.
  EXPECT_EQ(sent[0].find("an earlier question"), std::string::npos);

  // The authorization, then the tool call: checked before and after the search.
  const std::string connection = "GET /api/quillo/v1/connection";
  const std::string policy = "GET /api/quillo/v1/provider-policy";
  EXPECT_EQ(service_paths(before), (std::vector<std::string>{connection, policy, connection, policy, connection,
                                                             policy, "GET /api/quillo/v1/brand-loom/search",
                                                             connection, policy}));
  const std::string g1 = generation();
  EXPECT_NE(g1, kConversationId);
  EXPECT_TRUE(conversation_folder(g1));
  EXPECT_FALSE(conversation_folder(kConversationId));

  // Brand Loom set again: the next turn of the conversation starts a new generation,
  // without the earlier turn and without the history sent along.
  ASSERT_NO_FATAL_FAILURE(brand_loom_on());
  auto second = ask("t2", "Start over.", "user: What does Pro cost?\nassistant: It costs nine dollars.");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back()["kind"], "done") << second.back();
  EXPECT_EQ(second.front()["kind"], "context_status");
  const std::string g2 = generation();
  EXPECT_NE(g2, g1);
  EXPECT_TRUE(conversation_folder(g2));
  sent = turns(fake);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].find("Start over."), std::string::npos);
  EXPECT_EQ(sent[2].find("nine dollars"), std::string::npos) << sent[2];
}

}  // namespace

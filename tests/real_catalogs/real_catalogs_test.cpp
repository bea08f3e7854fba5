// list_provider_models through the headless dispatcher to the real runtimes of the
// staged resource folder: the Claude catalog script with an Anthropic key, the Codex
// app server, the coding agent with an OpenAI key and the Google control script's
// models run. Each runtime finds the fake provider through the settings file of the
// account home Quillo gives it; the Google bundle reads its .env only beside a test
// runtime, so the test's resource folder links the staged runtimes and marks its
// Google bundle as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/agents/runtime_locations.h"
#include "app/bridge/services.h"
#include "core/config/config.h"
#include "core/sidecar/sidecar.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/fake_provider.h"
#include "tests/support/agent_world.h"
#include "tests/support/headless.h"
#include "tests/support/runtime_fakes.h"
#include "tests/support/staged.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::config::AuthMethod;
using quillo_core::util::json;
using quillo_test::FakeProvider;
using quillo_test::Result;

using quillo_test::kStaged;

class RealCatalogs : public quillo_test::AgentWorld {
 protected:
  static void SetUpTestSuite() { quillo_test::use_test_resources(kStaged); }

  RealCatalogs() : AgentWorld(nullptr) {
    save_profiles({{"anthropic", "anthropic", "claude-test", std::nullopt, AuthMethod::ApiKey},
                   {"gpt", "openai", "fake-model", std::nullopt, AuthMethod::ApiKey}});
    store_key("anthropic", "sk-ant-test");
    store_key("openai", "sk-openai-test");
    quillo_test::claude_uses_fake(config_, fake_.origin());
    quillo_test::codex_uses_fake(config_, fake_.origin());
    quillo_test::pi_uses_fake(config_, fake_.origin());
  }

  json models(const std::string& provider) {
    Result r = h_.dispatch("list_provider_models", {{"provider", provider}});
    EXPECT_TRUE(r.ok()) << provider << ": " << r.error_text();
    return r.ok() ? r.value() : json::array();
  }

  FakeProvider fake_{scratch_, json::object()};
};

// The Claude tool answers its catalog from its own list, without a request: its rows
// come through in order, each with no context window.
TEST_F(RealCatalogs, AnthropicWithAKeyListsTheClaudeToolsModelsInOrder) {
  std::vector<std::string> ids;
  for (const json& row : models("anthropic")) {
    EXPECT_EQ(row["context_window"], 0) << row;
    EXPECT_FALSE(row["name"].get<std::string>().empty()) << row;
    ids.push_back(row["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"default", "opus", "fable", "sonnet", "haiku"}));
}

TEST_F(RealCatalogs, CodexListsTheAppServersModelsAndTheCodingAgentTheKeyProvidersModels) {
  const json codex = models("openai-codex");
  EXPECT_FALSE(codex.empty());
  std::set<std::string> ids;
  for (const json& row : codex) {
    EXPECT_TRUE(ids.insert(row["id"].get<std::string>()).second) << row;
    EXPECT_FALSE(row["name"].get<std::string>().empty()) << row;
  }

  // The agent lists OpenAI's models only with the key; the models file adds the fake's.
  const json openai = models("openai");
  EXPECT_GT(openai.size(), 1u);
  const json fake_row = {{"id", "fake-model"}, {"name", "Fake"}, {"context_window", 128000}};
  EXPECT_NE(std::find(openai.begin(), openai.end(), fake_row), openai.end()) << openai;
}

// The models run checks the saved sign-in against the fake's Code Assist routes, then
// answers the models the bundle accepts.
TEST_F(RealCatalogs, GoogleListsAfterCheckingTheSignInAtTheFake) {
  auto connected = quillo_test::connect_google_to_fake(config_.path(), fake_.origin());
  ASSERT_TRUE(connected) << connected.error;
  const json rows = models("google-gemini-cli");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (json{{"id", "gemini-2.5-pro"}, {"name", "Gemini 2.5 Pro"}, {"context_window", 1048576}}));
  bool checked = false;
  for (const json& entry : fake_.entries()) {
    checked = checked || entry["path"].get<std::string>().find("/v1internal:") != std::string::npos;
  }
  EXPECT_TRUE(checked);
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->gemini_cancels.empty());
}

}  // namespace

// list_provider_models through the headless dispatcher, with the stand-ins of the
// staged resource folder (tests/fixtures/resources: bun, the catalog script, pi and
// the Google control script), the Claude tool's stand-in, the in-memory key store and
// a temporary configuration folder.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agents/gemini_login.h"
#include "app/agents/host_prompt.h"
#include "app/agents/model_catalogs.h"
#include "app/agents/runtime_locations.h"
#include "app/bridge/services.h"
#include "core/gemini_account/account_store.h"
#include "core/secrets/secrets.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/memory_secrets.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using namespace std::chrono_literals;
using quillo_core::util::json;
using quillo_core::util::ScopedEnv;
using quillo_test::Headless;
using quillo_test::memory_secrets;
using quillo_test::TempDir;

const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";
const fs::path kClaude = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/claude";

std::vector<json> read_log(const fs::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

class Catalogs : public testing::Test {
 protected:
  static void SetUpTestSuite() { runtime_locations::RESOURCE_DIR.set(kResources); }

  Catalogs() {
    memory_secrets().reset();
    env_.set("QUILLO_CONFIG_DIR", config_.string())
        .set("HOME", home_.path().string())
        .set("QUILLO_CLAUDE_BIN", kClaude.string())
        .set("QUILLO_SIDECAR_MAIN", (kResources / "sidecar/src/main.ts").string())
        .unset("QUILLO_BUN_BIN")
        .unset("QUILLO_PI_BIN")
        .unset("QUILLO_AGENT_MODE");
    claude_home_ = *claude_config_dir();
  }
  ~Catalogs() override { memory_secrets().reset(); }

  void profiles(const std::string& text) { std::ofstream(config_ / "models.json") << text; }
  void store_key(const std::string& provider, const std::string& key) {
    memory_secrets().put({std::string(quillo_core::secrets::kAppService), "provider:" + provider}, key);
  }
  std::vector<json> catalog_log() const { return read_log(claude_home_ / "catalog-log.jsonl"); }
  std::vector<json> gemini_log() const { return read_log(config_ / "fixture-log/gemini.jsonl"); }
  std::vector<json> pi_log() const { return read_log(config_ / "fixture-log/pi.jsonl"); }
  // The catalog run's ANTHROPIC_API_KEY, or null without one.
  json catalog_key() const { return catalog_log().back()["env"].value("ANTHROPIC_API_KEY", json()); }

  quillo_test::Result models(const std::string& provider) {
    return h_.dispatch("list_provider_models", {{"provider", provider}});
  }

  // A saved Google connection with credentials (or without them).
  quillo_core::gemini_account::Connection google(bool credentials = true) {
    quillo_core::gemini_account::AccountStore store(config_);
    auto connection = store.prepare("my-project-1");
    EXPECT_TRUE(connection);
    const fs::path creds = *store.home(*connection) / ".gemini/oauth_creds.json";
    std::ofstream(creds) << "{\"t\":1}";
    fs::permissions(creds, fs::perms(0600));
    EXPECT_TRUE(store.activate(*connection));
    if (!credentials) fs::remove(creds);
    return *connection;
  }
  void gemini_scenario(const json& s) { std::ofstream(config_ / "gemini-scenario.json") << s.dump(); }

  TempDir tmp_;
  TempDir home_;
  fs::path config_ = fs::canonical(tmp_.path()) / "config";
  ScopedEnv env_;
  fs::path claude_home_;
  Headless h_;
};

TEST_F(Catalogs, AnthropicTakesTheKeyOfTheProfileNamedAnthropic) {
  profiles(R"({"default":null,"profiles":[)"
           R"({"name":"work","provider":"anthropic","model":"m","auth":"oauth"},)"
           R"({"name":"anthropic","provider":"anthropic","model":"m","auth":"api_key"}]})");
  // Without a stored key nothing runs.
  EXPECT_EQ(models("anthropic").error_text(), kAnthropicKeyMissing);
  EXPECT_TRUE(catalog_log().empty());

  store_key("anthropic", "sk-ant-test");
  auto got = models("anthropic");
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got.value(), json::parse(R"([{"id":"claude-stand-in-1","name":"Stand-in One","context_window":0},)"
                                     R"({"id":"claude-stand-in-2","name":"Stand-in Two","context_window":0}])"));
  EXPECT_EQ(catalog_key(), "sk-ant-test");
  EXPECT_EQ(catalog_log().back()["args"][0], kClaude.string());

  // An account profile alone runs with the account home and no key.
  profiles(R"({"default":null,"profiles":[{"name":"work","provider":"anthropic","model":"m","auth":"oauth"}]})");
  ASSERT_TRUE(models("anthropic").ok());
  EXPECT_EQ(catalog_key(), nullptr);
}

TEST_F(Catalogs, RefusesAnUnknownProviderAndAnEmptyAgentCatalog) {
  EXPECT_EQ(models("Anthropic").error_text(), "unknown provider: Anthropic");
  EXPECT_TRUE(catalog_log().empty());
  EXPECT_TRUE(pi_log().empty());

  store_key("openai", "sk-openai");
  std::ofstream(config_ / "pi-scenario.json") << json{{"catalog", {{"success", true}, {"data", {{"models", json::array()}}}}}}.dump();
  EXPECT_EQ(models("openai").error_text(), kNoModels);
  ASSERT_FALSE(pi_log().empty());
  EXPECT_EQ(pi_log()[0]["env"]["OPENAI_API_KEY"], "sk-openai");
}

TEST_F(Catalogs, GoogleListsOnlyForAnUnchangedConnectedAccount) {
  // No account, then an account without credentials: nothing runs.
  EXPECT_EQ(models("google-gemini-cli").error_text(), kGoogleModelsNeedAccount);
  google(false);
  EXPECT_EQ(models("google-gemini-cli").error_text(), kGoogleModelsNeedAccount);

  google();
  quillo_test::agent_state(h_.agent_runtime())->gemini_pending.busy = true;
  EXPECT_EQ(models("google-gemini-cli").error_text(), kGoogleBusy);
  EXPECT_TRUE(gemini_log().empty());
  quillo_test::agent_state(h_.agent_runtime())->gemini_pending.busy = false;

  gemini_scenario({{"stdout", R"([{"id":"gemini-a","name":"Gemini A","context_window":1000},["gemini-b","Gemini B"]])"}});
  auto got = models("google-gemini-cli");
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got.value(), json::parse(R"([{"id":"gemini-a","name":"Gemini A","context_window":1000},)"
                                     R"({"id":"gemini-b","name":"Gemini B","context_window":0}])"));
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->gemini_cancels.empty());

  // A stop during the run (a vault opened): the run is cancelled through its token.
  gemini_scenario({{"hang", true}});
  std::optional<quillo_test::Result> answer;
  std::thread caller([&] { answer = models("google-gemini-cli"); });
  bool registered = false;
  for (int i = 0; i < 1000 && !registered; ++i) {
    registered = gemini_log().size() == 2;
    if (!registered) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(registered);
  {
    auto locked = quillo_test::agent_state(h_.agent_runtime());
    ASSERT_EQ(locked->gemini_cancels.size(), 1u);
    ++locked->gemini_pending.generation;
    for (auto& [number, token] : locked->gemini_cancels) token->cancel();
  }
  caller.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error_text(), kGoogleModelsChanged);
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->gemini_cancels.empty());
}

}  // namespace

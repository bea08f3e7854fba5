// set_api_key, delete_api_key and sign_out through the headless dispatcher, with the
// in-memory key store, a temporary configuration folder, the providers' origins on the
// fake HTTP server and the Claude stand-in (tests/fixtures/bin/claude).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/agents/host_prompt.h"
#include "app/agents/runtime_locations.h"
#include "app/bridge/services.h"
#include "app/commands/keys.h"
#include "core/config/config.h"
#include "core/engine/engine.h"
#include "core/secrets/secrets.h"
#include "core/sidecar/sidecar.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "core/verify/verify.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/fake_http.h"
#include "tests/support/headless.h"
#include "tests/support/memory_secrets.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace config = quillo_core::config;
using namespace quillo_app;
using quillo_core::util::json;
using quillo_core::util::ScopedEnv;
using quillo_test::FakeHttpServer;
using quillo_test::FakeResponse;
using quillo_test::Headless;
using quillo_test::memory_secrets;
using quillo_test::Result;
using quillo_test::TempDir;
using Op = quillo_test::MemorySecrets::Op;

const fs::path kClaude = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/claude";
const fs::path kCodex = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/codex";

quillo_core::secrets::SecretKey key_entry(const std::string& provider) {
  return {std::string(quillo_core::secrets::kAppService), "provider:" + provider};
}

class ApiKeys : public testing::Test {
 protected:
  ApiKeys() {
    memory_secrets().reset();
    env_.set("QUILLO_CONFIG_DIR", config_.path().string())
        .set("HOME", home_.path().string())
        .set("QUILLO_CLAUDE_BIN", kClaude.string())
        .set("QUILLO_CODEX_BIN", kCodex.string())
        .unset("QUILLO_AGENT_MODE");
    h_.set_handler("set_api_key",
                   set_api_key_checked_at(quillo_core::verify::Origins{server_.url(), server_.url(), server_.url()}));
  }
  ~ApiKeys() override { memory_secrets().reset(); }

  std::optional<std::string> stored(const std::string& provider) { return memory_secrets().stored(key_entry(provider)); }
  void store(const std::string& provider, const std::string& key) { memory_secrets().put(key_entry(provider), key); }

  Result set_key(const std::string& provider, const std::string& key) {
    return h_.dispatch("set_api_key", {{"provider", provider}, {"key", key}});
  }

  // What a request would find running: coding-agent slots of two providers, the three
  // hosts, and a cached status list.
  void running() {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    s->pi_slots["a.md"].provider = "anthropic";
    s->pi_slots["b.md"].provider = "openai";
    for (auto& host : s->host_slots) host = std::make_shared<quillo_core::sidecar::Sidecar>();
    s->status_cache.emplace();
  }
  struct Running {
    bool anthropic_slot, openai_slot, account_host, key_host, google_host, cache;
    bool operator==(const Running&) const = default;
  };
  Running what_runs() {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    const auto& a = *s;
    return {a.pi_slots.count("a.md") == 1,       a.pi_slots.count("b.md") == 1, bool(a.host_slots[kAccountHostSlot]),
            bool(a.host_slots[kApiKeyHostSlot]), bool(a.host_slots[kGoogleHostSlot]), a.status_cache.has_value()};
  }
  static constexpr Running kAll{true, true, true, true, true, true};

  json profiles() {
    Result listed = h_.dispatch("list_profiles");
    EXPECT_TRUE(listed.ok()) << listed.error_text();
    return listed.value();
  }

  ScopedEnv env_;
  TempDir config_;
  TempDir home_;
  FakeHttpServer server_;
  Headless h_;
};

TEST_F(ApiKeys, RefusesProvidersThatTakeNoKey) {
  struct Case {
    std::string provider;
    std::string want;
  };
  const Case cases[] = {
      {"openai-codex", "openai-codex connects with an account, not an API key"},
      {"google-gemini-cli", "google-gemini-cli connects with an account, not an API key"},
      {"Anthropic", "unknown provider: Anthropic"},
  };
  for (const Case& c : cases) EXPECT_EQ(set_key(c.provider, "sk-abc").error_text(), c.want);
  EXPECT_EQ(memory_secrets().size(), 0u);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(config_ / "models.json"));
}

TEST_F(ApiKeys, TheEchoModeStoresWithoutACheck) {
  env_.set("QUILLO_AGENT_MODE", "echo");
  Result set = set_key("openai", "anything");
  ASSERT_TRUE(set.ok()) << set.error_text();
  EXPECT_EQ(set.reply.json_text, R"({"kind":"connected","models":0})");
  EXPECT_EQ(stored("openai"), "anything");
  EXPECT_EQ(server_.request_count(), 0u);

  // Any other value checks as usual.
  env_.set("QUILLO_AGENT_MODE", "Echo");
  server_.on("GET", "/v1/models", {FakeResponse::json(401, "{}")});
  EXPECT_EQ(set_key("openai", "other").reply.json_text, R"({"kind":"rejected","detail":"HTTP 401"})");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(stored("openai"), "anything");
}

TEST_F(ApiKeys, AKeyNotAcceptedChangesNothing) {
  store("anthropic", "sk-old");
  config::Config file;
  file.profiles = {{"anthropic", "anthropic", "claude-custom", std::nullopt, config::AuthMethod::ApiKey}};
  file.save(config_ / "models.json");
  const std::string before = quillo_test::read_file(config_ / "models.json");
  running();

  struct Case {
    std::optional<FakeResponse> answer;  // none: the key is refused before a request
    std::string key;
    std::string kind;
  };
  const Case cases[] = {
      {FakeResponse::json(401, R"({"error":{"message":"invalid x-api-key"}})"), "sk-new-1", "rejected"},
      {FakeResponse::json(503, "{}"), "sk-new-2", "unreachable"},
      {std::nullopt, "sk-new\n3", "unreachable"},
  };
  for (const Case& c : cases) {
    const std::size_t requests = server_.request_count();
    if (c.answer) server_.on("GET", "/v1/models", {*c.answer});
    Result set = set_key("anthropic", c.key);
    ASSERT_TRUE(set.ok()) << set.error_text();
    EXPECT_EQ(set.value()["kind"], c.kind);
    EXPECT_EQ(server_.request_count(), requests + (c.answer ? 1 : 0));
    EXPECT_EQ(stored("anthropic"), "sk-old");
    EXPECT_EQ(quillo_test::read_file(config_ / "models.json"), before);
    EXPECT_EQ(what_runs(), kAll);
  }
}

TEST_F(ApiKeys, GoogleWritesTheGeminiProfileAndKeepsItsModel) {
  server_.on("GET", "/v1beta/models", {FakeResponse::json(200, R"({"models":[{"name":"a"},{"name":"b"}]})")});
  EXPECT_EQ(set_key("google", "g-key-1").reply.json_text, R"({"kind":"connected","models":2})");
  const std::string model(*quillo_core::engine::default_model("google"));
  json want = {{"name", "gemini"},  {"provider", "google"}, {"model", model},
               {"auth", "api_key"}, {"is_default", true},   {"connected", true}};
  EXPECT_EQ(profiles(), json::array({want}));

  Result changed = h_.dispatch("upsert_profile", {{"name", "gemini"},
                                                  {"provider", "google"},
                                                  {"model", "gemini-custom"},
                                                  {"auth", "api_key"}});
  ASSERT_TRUE(changed.ok()) << changed.error_text();
  EXPECT_TRUE(set_key("google", "g-key-2").ok());
  want["model"] = "gemini-custom";
  EXPECT_EQ(profiles(), json::array({want}));
  EXPECT_EQ(stored("google"), "g-key-2");
}

TEST_F(ApiKeys, AnAcceptedKeyStopsTheRuntimesThatHoldTheOldOne) {
  server_.on("GET", "/v1/models", {FakeResponse::json(429, "{}")});
  running();
  Result set = set_key("anthropic", "sk-ant-new");
  ASSERT_TRUE(set.ok()) << set.error_text();
  EXPECT_EQ(set.reply.json_text, R"({"kind":"connected","models":0})");
  EXPECT_EQ(stored("anthropic"), "sk-ant-new");
  EXPECT_EQ(what_runs(), (Running{false, true, false, false, true, false}));

  // openai: its own slot only.
  running();
  EXPECT_TRUE(set_key("openai", "sk-oai-new").ok());
  EXPECT_EQ(what_runs(), (Running{true, false, true, true, true, false}));
}

TEST_F(ApiKeys, AKeyStoreFailureIsTheAnswerAndTheProfileStaysUnwritten) {
  server_.on("GET", "/v1/models", {FakeResponse::json(200, R"({"data":[]})")});
  running();
  memory_secrets().fail(Op::Set, "the collection is locked");
  Result set = set_key("openai", "sk-1");
  EXPECT_EQ(set.error_text(), config::ConfigError::keychain("the collection is locked").what());
  EXPECT_FALSE(fs::exists(config_ / "models.json"));
  EXPECT_EQ(what_runs(), kAll);
}

TEST_F(ApiKeys, DeleteApiKey) {
  EXPECT_EQ(h_.dispatch("delete_api_key", {{"provider", "openai"}}).value(), nullptr);

  store("openai", "sk-1");
  running();
  EXPECT_EQ(h_.dispatch("delete_api_key", {{"provider", "openai"}}).value(), nullptr);
  EXPECT_FALSE(stored("openai"));
  EXPECT_EQ(what_runs(), (Running{true, true, true, true, true, false}));

  store("openai", "sk-2");
  running();
  memory_secrets().fail(Op::Remove, "no session bus");
  EXPECT_EQ(h_.dispatch("delete_api_key", {{"provider", "openai"}}).error_text(),
            config::ConfigError::keychain("no session bus").what());
  EXPECT_EQ(stored("openai"), "sk-2");
  EXPECT_EQ(what_runs(), kAll);
}

// ---- sign-out ------------------------------------------------------------------

class SignOut : public ApiKeys {
 protected:
  fs::path auth_file() const { return config_ / "pi/auth.json"; }
  void write_auth() const {
    config_.write("pi/auth.json", R"({"anthropic": {"type": "oauth"}, "openai": {"type": "oauth"}})");
  }
  json auth() const { return json::parse(quillo_test::read_file(auth_file())); }
  fs::path claude_home() const { return config_ / "claude"; }
  Result sign_out(const std::string& provider) { return h_.dispatch("sign_out", {{"provider", provider}}); }
};

TEST_F(SignOut, AnUnknownProviderChangesNothing) {
  store("google", "g");
  running();
  EXPECT_EQ(sign_out("Google").error_text(), "unknown provider: Google");
  EXPECT_EQ(stored("google"), "g");
  EXPECT_EQ(what_runs(), kAll);
}

TEST_F(SignOut, AnthropicRemovesTheLoginTheKeyAndTheCredentialEntry) {
  config_.write("claude/account", "account");
  store("anthropic", "sk-ant");
  store("openai", "sk-oai");
  write_auth();
  running();
  Result out = sign_out("anthropic");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_FALSE(fs::exists(claude_home() / "account"));
  EXPECT_FALSE(stored("anthropic"));
  EXPECT_EQ(stored("openai"), "sk-oai");
  EXPECT_EQ(auth(), json::parse(R"({"openai": {"type": "oauth"}})"));
  EXPECT_EQ(what_runs(), (Running{false, true, false, false, true, false}));
}

TEST_F(SignOut, AnthropicWithoutTheClaudeToolStillRemovesTheRest) {
  env_.unset("QUILLO_CLAUDE_BIN").set("PATH", home_.path().string());
  ASSERT_FALSE(claude_binary());
  store("anthropic", "sk-ant");
  write_auth();
  running();
  Result out = sign_out("anthropic");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_FALSE(stored("anthropic"));
  EXPECT_EQ(auth(), json::parse(R"({"openai": {"type": "oauth"}})"));
  EXPECT_EQ(what_runs(), (Running{false, true, false, false, true, false}));
}

TEST_F(SignOut, AFailingStepKeepsWhatComesAfterIt) {
  store("anthropic", "sk-ant");
  write_auth();
  const std::string auth_before = quillo_test::read_file(auth_file());

  // The Claude logout fails: nothing is removed.
  config_.write("claude/account", "account");
  config_.write("claude/scenario.json", R"({"logout_exit": 1})");
  running();
  EXPECT_EQ(sign_out("anthropic").error_text(), "the Claude runtime failed: exit 1");
  EXPECT_TRUE(fs::exists(claude_home() / "account"));
  EXPECT_EQ(stored("anthropic"), "sk-ant");
  EXPECT_EQ(quillo_test::read_file(auth_file()), auth_before);
  EXPECT_EQ(what_runs(), kAll);

  // The key store fails: the login and the credential entry are gone, the key stays.
  fs::remove(claude_home() / "scenario.json");
  memory_secrets().fail(Op::Remove, "the collection is locked");
  EXPECT_EQ(sign_out("anthropic").error_text(), config::ConfigError::keychain("the collection is locked").what());
  EXPECT_FALSE(fs::exists(claude_home() / "account"));
  EXPECT_EQ(auth(), json::parse(R"({"openai": {"type": "oauth"}})"));
  EXPECT_EQ(stored("anthropic"), "sk-ant");
  EXPECT_EQ(what_runs(), kAll);
}

TEST_F(SignOut, AKeyAloneIsRemovedWithoutStartingTheAccountTool) {
  // A logout would fail the sign-out: it must not run once a status check has found no
  // account signed in.
  config_.write("claude/scenario.json", R"({"logout_exit": 1})");
  store("anthropic", "sk-ant");
  running();
  ASSERT_TRUE(h_.dispatch("provider_status").ok());
  Result out = sign_out("anthropic");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_FALSE(stored("anthropic"));
  EXPECT_EQ(what_runs(), (Running{false, true, false, false, true, false}));

  // Signed in when the status was read: the tool's logout runs (and here fails).
  config_.write("claude/account", "account");
  store("anthropic", "sk-ant");
  ASSERT_TRUE(h_.dispatch("provider_status").ok());
  EXPECT_EQ(sign_out("anthropic").error_text(), "the Claude runtime failed: exit 1");
  EXPECT_EQ(stored("anthropic"), "sk-ant");
}

TEST_F(SignOut, OpenAiWithNothingStoredSucceeds) {
  running();
  Result out = sign_out("openai");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_FALSE(fs::exists(auth_file()));
  EXPECT_EQ(what_runs(), (Running{true, false, true, true, true, false}));
}

}  // namespace

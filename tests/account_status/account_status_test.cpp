// Account status and the profile commands through the headless dispatcher, with the
// Claude and Codex stand-ins (tests/fixtures/bin, whose logs count the status runs),
// the in-memory key store and a temporary configuration folder.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agents/account_status.h"
#include "app/agents/host_prompt.h"
#include "app/bridge/services.h"
#include "core/config/config.h"
#include "core/gemini_account/account_store.h"
#include "core/secrets/secrets.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/memory_secrets.h"
#include "tests/support/processes.h"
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
using Op = quillo_test::MemorySecrets::Op;

const fs::path kClaude = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/claude";
const fs::path kCodex = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/codex";

using quillo_test::eventually;

json entry(const std::string& provider, bool key = false, bool connected = false, json detail = nullptr,
           json project = nullptr) {
  return {{"provider", provider}, {"key_present", key}, {"oauth_connected", connected},
          {"account_detail", detail}, {"project_id", project}};
}

json signed_out_list() {
  return json::array({entry("anthropic"), entry("openai"), entry("openai-codex"), entry("google"),
                      entry("google-gemini-cli")});
}

class Accounts : public testing::Test {
 public:  // the cases of a table reach the fixture through a reference
  Accounts() {
    memory_secrets().reset();
    env_.set("QUILLO_CONFIG_DIR", config_.string())
        .set("HOME", home_.path().string())
        .set("QUILLO_CLAUDE_BIN", kClaude.string())
        .set("QUILLO_CODEX_BIN", kCodex.string())
        .unset("QUILLO_AGENT_MODE");
    claude_home_ = *claude_config_dir();
    codex_home_ = *codex_home();
  }
  ~Accounts() override { memory_secrets().reset(); }

  static void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // How often each stand-in was asked for its account.
  int runs(const fs::path& home, const json& args) const {
    std::ifstream in(home / "log.jsonl");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += json::parse(line).value("args", json()) == args;
    return n;
  }
  int claude_runs() const { return runs(claude_home_, json::array({"auth", "status", "--json"})); }
  int codex_runs() const { return runs(codex_home_, "app-server"); }

  void store_key(const std::string& provider) {
    memory_secrets().put({std::string(quillo_core::secrets::kAppService), "provider:" + provider}, "sk-test");
  }
  // A saved Google connection, with or without its credential file.
  void google_connection(bool credentials, std::optional<std::string> project) {
    quillo_core::gemini_account::AccountStore store(config_);
    auto connection = store.prepare(project);
    ASSERT_TRUE(connection) << connection.error;
    write(*store.home(*connection) / ".gemini/oauth_creds.json", "{\"t\":1}");
    ASSERT_TRUE(store.activate(*connection));
    if (!credentials) fs::remove(*store.home(*connection) / ".gemini/oauth_creds.json");
  }
  void set_busy(bool busy) { quillo_test::agent_state(h_.agent_runtime())->gemini_pending.busy = busy; }
  bool cached() { return quillo_test::agent_state(h_.agent_runtime())->status_cache.has_value(); }

  TempDir tmp_;
  TempDir home_;
  fs::path config_ = fs::canonical(tmp_.path()) / "config";
  ScopedEnv env_;
  fs::path claude_home_;
  fs::path codex_home_;
  Headless h_;
};

TEST_F(Accounts, ProviderStatusReusesAFreshListAndAuthStatusAlwaysRecomputes) {
  auto first = h_.dispatch("provider_status");
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.value(), signed_out_list());
  EXPECT_EQ(h_.dispatch("provider_status").value(), first.value());
  EXPECT_EQ(claude_runs(), 1);
  EXPECT_EQ(codex_runs(), 1);

  EXPECT_EQ(h_.dispatch("auth_status").value(), first.value());
  EXPECT_EQ(h_.dispatch("auth_status").value(), first.value());
  EXPECT_EQ(claude_runs(), 3);
  EXPECT_EQ(codex_runs(), 3);

  // An invalidation empties the cache at once.
  invalidate_status(*quillo_test::agent_state(h_.agent_runtime()));
  EXPECT_FALSE(cached());
  EXPECT_TRUE(h_.dispatch("provider_status").ok());
  EXPECT_EQ(claude_runs(), 4);
}

TEST_F(Accounts, AListOvertakenByAnInvalidationIsAnsweredButNotCached) {
  const fs::path gate = tmp_.path() / "gate";
  write(claude_home_ / "scenario.json", json{{"wait_for", gate.string()}}.dump());
  std::optional<quillo_test::Result> answer;
  std::thread caller([&] { answer = h_.dispatch("provider_status"); });
  ASSERT_TRUE(eventually([&] { return claude_runs() == 1; }));
  invalidate_status(*quillo_test::agent_state(h_.agent_runtime()));
  // The key the invalidation stands for.
  store_key("anthropic");
  write(gate, "");
  caller.join();
  ASSERT_TRUE(answer && answer->ok()) << answer->error_text();
  EXPECT_FALSE(cached());

  auto next = h_.dispatch("provider_status");
  EXPECT_EQ(claude_runs(), 2);
  EXPECT_EQ(next.value()[0], entry("anthropic", true));
  EXPECT_TRUE(cached());
}

TEST_F(Accounts, EntriesFollowTheAccountsAndKeys) {
  struct Case {
    const char* what;
    std::function<void(Accounts&)> setup;
    std::function<void(json&)> expect;  // changes to the signed-out list
  };
  const Case cases[] = {
      {"the Claude tool missing",
       [](Accounts& t) { t.env_.set("QUILLO_CLAUDE_BIN", (t.tmp_.path() / "no-claude").string()); },
       [](json&) {}},
      {"Claude signed in with an API key", [](Accounts& t) { write(t.claude_home_ / "account", "api_key"); },
       [](json&) {}},
      {"a Claude account", [](Accounts& t) { write(t.claude_home_ / "account", "account"); },
       [](json& l) { l[0] = entry("anthropic", false, true, "Claude account"); }},
      {"a Codex account with e-mail and plan",
       [](Accounts& t) {
         write(t.codex_home_ / "account.json", R"({"type":"chatgpt","email":"ada@example.com","planType":"plus"})");
       },
       [](json& l) { l[2] = entry("openai-codex", false, true, "ada@example.com · plus"); }},
      {"keys, the Google account's never counted",
       [](Accounts& t) {
         for (const char* p : {"anthropic", "openai", "openai-codex", "google", "google-gemini-cli"}) t.store_key(p);
       },
       [](json& l) {
         for (int i = 0; i < 4; ++i) l[i]["key_present"] = true;
       }},
      {"a saved Google connection", [](Accounts& t) { t.google_connection(true, "my-project-1"); },
       [](json& l) { l[4] = entry("google-gemini-cli", false, true, kSavedGoogleSignIn, "my-project-1"); }},
      {"a saved Google connection without credentials", [](Accounts& t) { t.google_connection(false, "my-project-1"); },
       [](json&) {}},
      {"Google busy",
       [](Accounts& t) {
         t.google_connection(true, std::nullopt);
         t.set_busy(true);
       },
       [](json& l) { l[4] = entry("google-gemini-cli", false, false, kSavedGoogleSignIn, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Accounts& t = *this;
    fs::remove_all(config_);
    memory_secrets().reset();
    set_busy(false);
    env_.set("QUILLO_CLAUDE_BIN", kClaude.string());
    claude_home_ = *claude_config_dir();
    codex_home_ = *codex_home();
    c.setup(t);
    json expected = signed_out_list();
    c.expect(expected);
    auto got = h_.dispatch("auth_status");
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(got.value(), expected);
  }
}

TEST_F(Accounts, AnUnreadableKeyStoreFailsBothCommandsAndCachesNothing) {
  write(config_ / "models.json", R"({"profiles":[{"name":"a","provider":"openai","model":"m","auth":"api_key"}]})");
  memory_secrets().fail(Op::Get, "the collection is locked");
  for (const char* command : {"provider_status", "auth_status", "list_profiles"}) {
    auto got = h_.dispatch(command);
    EXPECT_EQ(got.error_text(), "keyring error: the collection is locked") << command;
  }
  EXPECT_FALSE(cached());
}

TEST_F(Accounts, EchoModeHasNoStatusAndEveryProfileConnected) {
  env_.set("QUILLO_AGENT_MODE", "echo");
  write(config_ / "models.json",
        R"({"default":"a","profiles":[{"name":"a","provider":"openai","model":"m","auth":"api_key"},)"
        R"({"name":"b","provider":"google","model":"m","auth":"oauth"}]})");
  EXPECT_EQ(h_.dispatch("provider_status").value(), json::array());
  EXPECT_EQ(h_.dispatch("auth_status").value(), json::array());
  EXPECT_FALSE(cached());
  EXPECT_EQ(claude_runs(), 0);
  auto profiles = h_.dispatch("list_profiles").value();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_TRUE(profiles[0]["connected"]);
  EXPECT_TRUE(profiles[1]["connected"]);

  // Any other value keeps the usual rules.
  env_.set("QUILLO_AGENT_MODE", "Echo");
  EXPECT_EQ(h_.dispatch("list_profiles").value()[0]["connected"], false);
}

// ---- Profile commands ---------------------------------------------------------

json profile(const std::string& name, const std::string& provider, const std::string& model, const std::string& auth,
             bool is_default, bool connected) {
  return {{"name", name}, {"provider", provider}, {"model", model}, {"auth", auth},
          {"is_default", is_default}, {"connected", connected}};
}

TEST_F(Accounts, ProfileCommandsEditTheProfileFile) {
  const fs::path file = config_ / "models.json";
  struct Step {
    const char* command;
    json args;
    json answer;          // the value, or (with `error`) the error text
    bool error = false;
    bool untouched = false;  // the file keeps its bytes
  };
  auto up = [](const char* name, const char* provider, const char* auth) {
    return json{{"name", name}, {"provider", provider}, {"model", "model-1"}, {"auth", auth}};
  };
  const json a = profile("a", "openai", "model-1", "api_key", true, false);
  const Step steps[] = {
      {"list_profiles", json::object(), json::array()},
      {"get_default_profile", json::object(), nullptr},
      {"upsert_profile", up("a", "openai", "api_key"), json::array({a})},
      {"upsert_profile", up("b", "openai", "oauth"),
       json::array({a, profile("b", "openai", "model-1", "oauth", false, false)})},
      {"upsert_profile", up("c", "Anthropic", "api_key"), "unknown provider: Anthropic", true, true},
      {"upsert_profile", up("c", "google-gemini-cli", "api_key"),
       "Gemini CLI requires a Google account. Select Gemini API key for API billing.", true, true},
      {"set_default_profile", {{"name", "nobody"}}, "unknown profile: nobody", true, true},
      {"set_default_profile", {{"name", "b"}}, nullptr},
      {"get_default_profile", json::object(), "b"},
      {"delete_profile", {{"name", "b"}}, json::array({a})},
      {"delete_profile", {{"name", "nobody"}}, json::array({a})},
      {"delete_profile", {{"name", "a"}}, json::array()},
      {"get_default_profile", json::object(), nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
    std::string before = read(file);
    auto got = h_.dispatch(s.command, s.args);
    if (s.error) {
      EXPECT_EQ(got.error_text(), s.answer);
    } else {
      ASSERT_TRUE(got.ok()) << got.error_text();
      EXPECT_EQ(got.value(), s.answer);
    }
    if (s.untouched) {
      EXPECT_EQ(read(file), before);
    }
  }
}

TEST_F(Accounts, ProfilesAskTheAccountToolsOnlyForAProfileSignedInWithAnAccount) {
  store_key("anthropic");
  const fs::path file = config_ / "models.json";
  write(file, R"({"default":"a","profiles":[{"name":"a","provider":"anthropic","model":"m","auth":"api_key"},)"
              R"({"name":"b","provider":"openai","model":"m","auth":"api_key"}]})");
  EXPECT_EQ(h_.dispatch("list_profiles").value(),
            json::array({profile("a", "anthropic", "m", "api_key", true, true), profile("b", "openai", "m", "api_key", false, false)}));
  EXPECT_EQ(claude_runs(), 0);
  EXPECT_EQ(codex_runs(), 0);
  EXPECT_FALSE(cached());

  write(file, R"({"profiles":[{"name":"c","provider":"anthropic","model":"m","auth":"oauth"}]})");
  EXPECT_EQ(h_.dispatch("list_profiles").value(), json::array({profile("c", "anthropic", "m", "oauth", false, false)}));
  EXPECT_EQ(claude_runs(), 1);
}

TEST_F(Accounts, ReplacingAProfileKeepsItsPlaceAndDropsItsBaseUrl) {
  const fs::path file = config_ / "models.json";
  write(file,
        R"({"default":"gone","profiles":[)"
        R"({"name":"x","provider":"anthropic","model":"old","auth":"api_key","base_url":"http://127.0.0.1:9"},)"
        R"({"name":"y","provider":"openai-codex","model":"m","auth":"oauth"}]})");
  store_key("openai");
  write(codex_home_ / "account.json", R"({"type":"chatgpt","email":"ada@example.com"})");
  // A default naming nothing marks no profile and gives no default.
  EXPECT_EQ(h_.dispatch("get_default_profile").value(), nullptr);
  auto got = h_.dispatch("upsert_profile", {{"name", "x"}, {"provider", "openai"}, {"model", ""}, {"auth", "api_key"}});
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got.value(), json::array({profile("x", "openai", "", "api_key", false, true),
                                      profile("y", "openai-codex", "m", "oauth", false, true)}));
  auto saved = quillo_core::config::Config::load(file);
  EXPECT_EQ(saved.profiles[0].base_url, std::nullopt);
  EXPECT_EQ(saved.default_name, "gone");
}

TEST_F(Accounts, AKeyStoreFailureWhileTheListIsBuiltLeavesTheFileAsItWas) {
  const fs::path file = config_ / "models.json";
  write(file, R"({"default":"a","profiles":[{"name":"a","provider":"openai","model":"m","auth":"api_key"}]})");
  // The status is fetched first (and cached); the failure then hits the list.
  ASSERT_TRUE(h_.dispatch("provider_status").ok());
  memory_secrets().fail(Op::Get, "denied");
  const std::string before = read(file);
  EXPECT_EQ(h_.dispatch("upsert_profile", {{"name", "b"}, {"provider", "openai"}, {"model", "m"}, {"auth", "api_key"}})
                .error_text(),
            "keyring error: denied");
  EXPECT_EQ(h_.dispatch("delete_profile", {{"name", "nobody"}}).error_text(), "keyring error: denied");
  EXPECT_EQ(read(file), before);
  // An unreadable file is the reader's error for every command, and stays as it was.
  write(file, "{not json");
  for (const char* command : {"list_profiles", "get_default_profile"}) {
    EXPECT_FALSE(h_.dispatch(command).error_text().empty()) << command;
  }
  EXPECT_EQ(read(file), "{not json");
}

}  // namespace

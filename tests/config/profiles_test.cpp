#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "tests/support/errors.h"
#include "tests/support/memory_secrets.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::config;
using quillo_test::error_of;
using quillo_test::memory_secrets;
using Op = quillo_test::MemorySecrets::Op;

ModelProfile profile(std::string name, std::string provider = "openai", AuthMethod auth = AuthMethod::ApiKey) {
  return {std::move(name), std::move(provider), "gpt-5", std::nullopt, auth};
}

std::optional<Config> load_text(const quillo_test::TempDir& dir, const std::string& text, std::string* error) {
  fs::path path = dir.write("models.json", text);
  try {
    return Config::load(path);
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.kind(), ConfigError::Kind::Json);
    *error = e.what();
    return std::nullopt;
  }
}

TEST(Profiles, ReadsTheProfileFile) {
  quillo_test::TempDir dir;
  const ModelProfile sonnet{"Sonnet", "anthropic", "claude-sonnet", std::nullopt, AuthMethod::Oauth};
  const ModelProfile gpt{"GPT", "openai", "gpt-5", "https://proxy.example/v1", AuthMethod::ApiKey};
  struct Case {
    std::string text;
    std::optional<Config> config;
    std::string error;
  };
  const Case cases[] = {
      {"{}", Config{}, ""},
      {R"({"profiles":[],"default":null})", Config{}, ""},
      {R"({"default":"Nobody","profiles":[{"name":"Sonnet","provider":"anthropic","model":"claude-sonnet","auth":"oauth"}]})",
       Config{{sonnet}, "Nobody"}, ""},
      // No auth reads as api_key; base_url absent or null is none; other members are ignored.
      {R"({"profiles":[{"name":"GPT","provider":"openai","model":"gpt-5","base_url":"https://proxy.example/v1","x":{"y":1}},
                       {"name":"Sonnet","provider":"anthropic","model":"claude-sonnet","base_url":null,"auth":"oauth"}],
          "extra":[1]})",
       Config{{gpt, sonnet}, std::nullopt}, ""},
      {R"({"profiles":[{"name":"a","provider":"openai","model":"m","auth":"Oauth"}]})", std::nullopt,
       "unknown variant `Oauth`, expected `api_key` or `oauth`"},
      {R"({"profiles":[],"profiles":[]})", std::nullopt, "duplicate field `profiles`"},
      {R"({"profiles":[{"name":"a","provider":"openai","model":"m","model":"n"}]})", std::nullopt,
       "duplicate field `model`"},
      {R"({"profiles":[{"name":"a","provider":"openai"}]})", std::nullopt, "missing field `model`"},
      {R"({"profiles":[{"provider":"openai","model":"m"}]})", std::nullopt, "missing field `name`"},
      {R"({"profiles":[{"name":"a","provider":"openai","model":3}]})", std::nullopt,
       "invalid type for field `model`: number, expected a string"},
      {R"({"profiles":null})", std::nullopt, "invalid type for field `profiles`: null, expected an array"},
      {R"({"default":false})", std::nullopt, "invalid type for field `default`: boolean, expected a string"},
      {"[]", std::nullopt, "invalid type: array, expected an object"},
      {R"({"profiles":[)", std::nullopt, ""},  // the reader's own text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    std::optional<Config> got = load_text(dir, c.text, &error);
    if (c.config) {
      ASSERT_TRUE(got) << error;
      EXPECT_EQ(*got, *c.config);
    } else {
      EXPECT_FALSE(got);
      if (!c.error.empty()) {
        EXPECT_EQ(error, c.error);
      }
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(Profiles, MissingFileIsEmptyAndOtherReadFailuresAreIo) {
  quillo_test::TempDir dir;
  EXPECT_EQ(Config::load(dir / "models.json"), Config{});
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(error_of<ConfigError>([&] { Config::load(dir / "folder.json"); })->kind(), ConfigError::Kind::Io);
  fs::path bad = dir.write("bad.json", "{\"default\":\"\xFF\"}");
  EXPECT_EQ(error_of<ConfigError>([&] { Config::load(bad); })->kind(), ConfigError::Kind::Io);
}

TEST(Profiles, SavesByteExactOverAStaleTemporaryFile) {
  quillo_test::TempDir dir;
  const fs::path path = dir / "nested" / "models.json";
  dir.write("nested/models.json.tmp", "half a save");
  Config config;
  config.upsert_profile({"GPT", "openai", "gpt-5", std::nullopt, AuthMethod::ApiKey});
  config.upsert_profile({"Sonnet", "anthropic", "claude", "https://x.example", AuthMethod::Oauth});
  config.save(path);
  EXPECT_EQ(quillo_test::read_file(path), R"({
  "profiles": [
    {
      "name": "GPT",
      "provider": "openai",
      "model": "gpt-5",
      "base_url": null,
      "auth": "api_key"
    },
    {
      "name": "Sonnet",
      "provider": "anthropic",
      "model": "claude",
      "base_url": "https://x.example",
      "auth": "oauth"
    }
  ],
  "default": "GPT"
})");
  EXPECT_FALSE(fs::exists(dir / "nested" / "models.json.tmp"));
  EXPECT_EQ(Config::load(path), config);

  Config empty;
  empty.save(path);
  EXPECT_EQ(quillo_test::read_file(path), "{\n  \"profiles\": [],\n  \"default\": null\n}");
}

TEST(Profiles, AFailedSaveOrABadFileLeavesTheFileWhole) {
  quillo_test::TempDir dir;
  const std::string bad = R"({"profiles":[{"name":"a"}]})";
  fs::path path = dir.write("models.json", bad);
  EXPECT_EQ(error_of<ConfigError>([&] { Config::load(path); })->kind(), ConfigError::Kind::Json);
  EXPECT_EQ(quillo_test::read_file(path), bad);
  // The folder cannot take the temporary file.
  fs::create_directory(dir / "models.json.tmp");
  dir.write("models.json.tmp/keep", "x");
  Config config;
  config.upsert_profile(profile("a"));
  EXPECT_EQ(error_of<ConfigError>([&] { config.save(path); })->kind(), ConfigError::Kind::Io);
  EXPECT_EQ(quillo_test::read_file(path), bad);
}

TEST(Profiles, ChangesTheListAndTheDefault) {
  struct Step {
    char op;  // 'u' upsert, 'r' remove, 'd' set_default
    std::string name;
    std::string provider = "openai";
  };
  struct Case {
    std::vector<Step> steps;
    std::vector<std::string> names;  // "name/provider" in order
    std::optional<std::string> default_name;
  };
  const Case cases[] = {
      {{{'u', "a"}}, {"a/openai"}, "a"},
      {{{'u', "a"}, {'u', "b"}}, {"a/openai", "b/openai"}, "a"},
      {{{'u', "a"}, {'u', "b"}, {'u', "a", "google"}}, {"a/google", "b/openai"}, "a"},
      {{{'u', "a"}, {'u', "b"}, {'u', "c"}, {'r', "a"}}, {"b/openai", "c/openai"}, "b"},
      {{{'u', "a"}, {'u', "b"}, {'r', "b"}}, {"a/openai"}, "a"},
      {{{'u', "a"}, {'r', "a"}}, {}, std::nullopt},
      {{{'u', "a"}, {'r', "a"}, {'u', "b"}}, {"b/openai"}, "b"},
      {{{'u', "a"}, {'u', "b"}, {'d', "b"}, {'d', "zz"}}, {"a/openai", "b/openai"}, "b"},
      {{{'d', "a"}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Config config;
    std::vector<bool> defaults;
    for (const Step& s : c.steps) {
      if (s.op == 'u') config.upsert_profile(profile(s.name, s.provider));
      if (s.op == 'r') config.remove_profile(s.name);
      if (s.op == 'd') defaults.push_back(config.set_default(s.name));
    }
    std::vector<std::string> names;
    for (const ModelProfile& p : config.profiles) names.push_back(p.name + "/" + p.provider);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(config.default_name, c.default_name);
    if (c.steps.back().op == 'd') {
      EXPECT_EQ(defaults.back(), c.steps.back().name != "zz" && !c.names.empty());
    }
  }
}

TEST(Profiles, RemovingANameRemovesEveryProfileOfIt) {
  Config config{{profile("a"), profile("b"), profile("a", "google")}, "a"};
  EXPECT_EQ(config.profile_on("a", "google"), &config.profiles[2]);
  EXPECT_EQ(config.profile_on("b", "google"), nullptr);
  config.remove_profile("a");
  ASSERT_EQ(config.profiles.size(), 1u);
  EXPECT_EQ(config.default_name, "b");
  config.default_name = "ghost";
  EXPECT_EQ(config.default_profile(), nullptr);
  config.default_name = "b";
  EXPECT_EQ(config.default_profile(), &config.profiles[0]);
}

TEST(Profiles, ProviderKeysAndVariables) {
  EXPECT_EQ(keychain_account("openai"), "provider:openai");
  EXPECT_EQ(api_key_env_var("anthropic"), "ANTHROPIC_API_KEY");
  EXPECT_EQ(api_key_env_var("openai"), "OPENAI_API_KEY");
  EXPECT_EQ(api_key_env_var("google"), "GEMINI_API_KEY");
  EXPECT_EQ(api_key_env_var("openai-codex"), std::nullopt);
  EXPECT_EQ(api_key_env_var("google-gemini-cli"), std::nullopt);
}

class KeyStoreTest : public testing::Test {
 protected:
  void SetUp() override { memory_secrets().reset(); }
  KeychainStore store;
};

TEST_F(KeyStoreTest, StoresAKeyAndChecksItWasKept) {
  store_api_key(store, "provider:openai", "sk-1");
  EXPECT_EQ(memory_secrets().stored({"app.quillo.desktop", "provider:openai"}), "sk-1");
  EXPECT_EQ(store.get("provider:openai"), "sk-1");
  store.remove("provider:openai");
  store.remove("provider:openai");
  EXPECT_EQ(store.get("provider:openai"), std::nullopt);
}

TEST_F(KeyStoreTest, FailuresCarryTheKeyringWords) {
  memory_secrets().keep_nothing(true);
  auto not_kept = error_of<ConfigError>([&] { store_api_key(store, "provider:openai", "sk-1"); });
  EXPECT_EQ(not_kept->kind(), ConfigError::Kind::Keychain);
  EXPECT_STREQ(not_kept->what(), "keyring error: the keyring accepted the key but did not keep it");

  memory_secrets().reset();
  memory_secrets().fail(Op::Set, "Cannot create an item in a locked collection");
  EXPECT_STREQ(error_of<ConfigError>([&] { store_api_key(store, "provider:openai", "sk-1"); })->what(),
               "keyring error: Cannot create an item in a locked collection");
  memory_secrets().reset();
  memory_secrets().fail_unreachable(Op::Get, "The name org.freedesktop.secrets was not provided by any .service files");
  EXPECT_STREQ(error_of<ConfigError>([&] { store.get("provider:openai"); })->what(),
               "keyring error: The name org.freedesktop.secrets was not provided by any .service files");
  memory_secrets().reset();
  memory_secrets().fail(Op::Remove, "denied");
  EXPECT_STREQ(error_of<ConfigError>([&] { store.remove("provider:openai"); })->what(), "keyring error: denied");
  memory_secrets().reset();
  memory_secrets().put({"app.quillo.desktop", "provider:openai"}, "\xC0\x80");
  EXPECT_STREQ(error_of<ConfigError>([&] { store.get("provider:openai"); })->what(),
               "keyring error: the stored secret is not valid UTF-8");
}

TEST(RemoveOauth, RemovesOneMemberAndLeavesTheRest) {
  quillo_test::TempDir dir;
  const fs::path auth = dir / "pi" / "auth.json";
  remove_oauth(dir / "pi", "openai");  // no file: nothing happens
  EXPECT_FALSE(fs::exists(auth));

  dir.write("pi/auth.json", R"(["openai"])");
  remove_oauth(dir / "pi", "openai");
  EXPECT_EQ(quillo_test::read_file(auth), R"(["openai"])");

  const std::string two = R"({"openai":{"type":"oauth"},"anthropic":{"k":[1,2]}})";
  dir.write("pi/auth.json", two);
  remove_oauth(dir / "pi", "google");
  EXPECT_EQ(quillo_test::read_file(auth), two);

  dir.write("pi/auth.json.tmp", "stale");
  chmod(auth.c_str(), 0644);
  remove_oauth(dir / "pi", "openai");
  EXPECT_EQ(quillo_test::read_file(auth), "{\n  \"anthropic\": {\n    \"k\": [\n      1,\n      2\n    ]\n  }\n}");
  struct stat st {};
  ASSERT_EQ(stat(auth.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "pi" / "auth.json.tmp"));

  dir.write("pi/auth.json", "{not json");
  EXPECT_EQ(error_of<ConfigError>([&] { remove_oauth(dir / "pi", "openai"); })->kind(), ConfigError::Kind::Json);
}

}  // namespace

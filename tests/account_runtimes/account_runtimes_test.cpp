// Status, sign-out and the model list of the real Claude tool and Codex, found by the
// runtime locators in the staged resource folder, each run with fresh account homes
// and a private HOME. The network namespace leaves them only loopback, so the calls
// shown here are the ones that work without the providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/agents/runtime_locations.h"
#include "core/accounts/runtimes.h"
#include "core/util/child_process.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/staged.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::accounts;
using quillo_core::util::json;
using quillo_test::TempDir;

using quillo_test::kStaged;

class AccountRuntimes : public testing::Test {
 protected:
  AccountRuntimes() {
    env_.set("HOME", home_.path().string());
    for (const char* name : {"QUILLO_CLAUDE_BIN", "QUILLO_CODEX_BIN", "QUILLO_DEV_BUILD"}) env_.unset(name);
    quillo_app::runtime_locations::Environment found = quillo_app::runtime_locations::Environment::current();
    found.resource_dir = kStaged;
    found.dev.reset();
    auto claude = quillo_app::claude_binary(found);
    auto codex = quillo_app::codex_binary(found);
    if (!claude || !codex) throw std::runtime_error("the staged tools were not found");
    claude_ = *claude;
    codex_ = *codex;
    fs::create_directories(claude_home_);
    fs::create_directories(codex_home_);
  }

  quillo_core::util::ScopedEnv env_;
  TempDir home_;
  TempDir accounts_;
  fs::path claude_home_ = accounts_ / "claude";
  fs::path codex_home_ = accounts_ / "codex";
  fs::path claude_;
  fs::path codex_;
};

TEST_F(AccountRuntimes, TheLocatorsFindTheStagedNativeTools) {
  EXPECT_EQ(claude_.filename(), "claude");
  EXPECT_TRUE(native_executable(claude_));
  EXPECT_EQ(codex_.filename(), "codex");
}

TEST_F(AccountRuntimes, ClaudeSignedOutThenSignedInThenSignedOut) {
  auto fresh = claude_status(claude_, claude_home_);
  ASSERT_TRUE(fresh) << fresh.error.text();
  EXPECT_EQ(*fresh, AccountMethod::signed_out());
  ASSERT_TRUE(claude_logout(claude_, claude_home_));

  // A stored account sign-in, as the tool's own sign-in leaves it.
  accounts_.write("claude/.credentials.json",
                  R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test","refreshToken":"sk-ant-ort01-test",)"
                  R"("expiresAt":4102444800000,"scopes":["user:inference","user:profile"],"subscriptionType":"max"}})");
  fs::permissions(claude_home_ / ".credentials.json", fs::perms::owner_read | fs::perms::owner_write);
  auto signed_in = claude_status(claude_, claude_home_);
  ASSERT_TRUE(signed_in) << signed_in.error.text();
  EXPECT_EQ(*signed_in, AccountMethod::account("Claude account"));

  ASSERT_TRUE(claude_logout(claude_, claude_home_));
  auto after = claude_status(claude_, claude_home_);
  ASSERT_TRUE(after) << after.error.text();
  EXPECT_EQ(*after, AccountMethod::signed_out());
}

TEST_F(AccountRuntimes, CodexSignedOutThenWithAnApiKey) {
  auto fresh = codex_status(codex_, codex_home_);
  ASSERT_TRUE(fresh) << fresh.error.text();
  EXPECT_EQ(*fresh, AccountMethod::signed_out());
  ASSERT_TRUE(codex_logout(codex_, codex_home_));

  quillo_core::util::ChildCommand login;
  login.program = codex_;
  login.args = {"login", "--with-api-key"};
  scrub(login, "CODEX_HOME", codex_home_.string());
  login.in = quillo_core::util::Stdio::Pipe;
  login.out = quillo_core::util::Stdio::Null;
  login.err = quillo_core::util::Stdio::Null;
  auto child = quillo_core::util::spawn_child(login);
  quillo_core::util::write_within(child.in.get(), "sk-test\n", std::chrono::seconds(5));
  child.in.reset();
  ASSERT_EQ(child.child.wait(), 0);

  auto keyed = codex_status(codex_, codex_home_);
  ASSERT_TRUE(keyed) << keyed.error.text();
  EXPECT_EQ(*keyed, AccountMethod::api_key());
  ASSERT_TRUE(codex_logout(codex_, codex_home_));
  auto after = codex_status(codex_, codex_home_);
  ASSERT_TRUE(after) << after.error.text();
  EXPECT_EQ(*after, AccountMethod::signed_out());
}

TEST_F(AccountRuntimes, CodexModelsPutTheDefaultFirst) {
  auto page = app_server_call(codex_, codex_home_, "model/list",
                              {{"cursor", nullptr}, {"limit", 100}, {"includeHidden", false}});
  ASSERT_TRUE(page) << page.error.text();
  std::string default_id;
  for (const json& m : (*page)["data"]) {
    if (m["isDefault"] == true && m["hidden"] == false) default_id = m["model"].get<std::string>();
  }
  ASSERT_FALSE(default_id.empty());

  auto models = codex_models(codex_, codex_home_);
  ASSERT_TRUE(models) << models.error.text();
  ASSERT_GT(models->size(), 1u);
  EXPECT_EQ(models->front().id, default_id);
  EXPECT_TRUE(std::all_of(models->begin(), models->end(), [](const ModelInfo& m) { return !m.name.empty(); }));
}

}  // namespace

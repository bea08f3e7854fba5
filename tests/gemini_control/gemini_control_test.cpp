// The real Google control script, run by the staged bun with the staged node
// and Gemini bundle, against the fake provider's account service: the catalog
// with and without a project, and a sign-in as far as it goes offline. The
// bundle reaches the fake through the runtime home's .gemini/.env, which the
// script accepts only beside a test runtime: the test's own resource folder
// links the staged bundle and holds the marker file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/gemini_account/control_runtime.h"
#include "core/util/json.h"
#include "tests/support/fake_provider.h"
#include "tests/support/staged.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::gemini_account;
using quillo_core::util::CancelToken;
using quillo_core::util::json;
using namespace std::chrono_literals;

using quillo_test::kStaged;
constexpr const char* kEpoch = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// Starting the bundle takes seconds, more on a busy machine.
constexpr auto kDeadline = std::chrono::milliseconds(120s);

class GeminiControl : public ::testing::Test {
 protected:
  quillo_test::TempDir tmp;
  fs::path real = fs::canonical(tmp.path());
  fs::path home = real / "config/gemini-account/epochs" / kEpoch;
  fs::path test_runtime = real / "runtime";
  quillo_test::FakeProvider provider{tmp, json::object()};
  std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>();

  void SetUp() override {
    fs::create_directories(home / ".gemini");
    std::ofstream(home / ".gemini/.env") << "CODE_ASSIST_ENDPOINT=" << provider.origin()
                                         << "\nGOOGLE_GENAI_USE_GCA=true\nGOOGLE_CLOUD_ACCESS_TOKEN=fake-token\n";
    fs::create_directories(test_runtime / "gemini");
    fs::create_directory_symlink(kStaged / "gemini/bundle", test_runtime / "gemini/bundle");
    std::ofstream(test_runtime / "gemini/quillo-test-env").put('\n');
  }

  ControlRuntime runtime(bool test_env = true) const {
    fs::path cli = test_env ? test_runtime / "gemini/bundle/gemini.js" : kStaged / "gemini/bundle/gemini.js";
    return {kStaged / "bun/bun", kStaged / "sidecar/src/gemini-control.ts", kStaged / "node/node", cli};
  }
  // The projects of the account checks the fake was asked, in order ("" for none).
  std::vector<std::string> projects_asked() const {
    std::vector<std::string> out;
    for (const json& entry : provider.entries()) {
      if (entry["path"] != "/v1internal:loadCodeAssist") continue;
      out.push_back(entry["body"].value("cloudaicompanionProject", ""));
    }
    return out;
  }
};

TEST_F(GeminiControl, ModelsWithAndWithoutProject) {
  auto plain = run_control(runtime(), ControlMode::Models, home, std::nullopt, token, kDeadline, {});
  ASSERT_TRUE(plain) << plain.error;
  auto models = parse_catalog(*plain);
  ASSERT_TRUE(models) << models.error;
  std::vector<std::string> ids;
  for (const auto& m : *models) ids.push_back(m.id);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0], "gemini-2.5-pro");
  EXPECT_EQ((*models)[0].context_window, 1048576u);
  EXPECT_EQ(projects_asked(), std::vector<std::string>{""});

  auto with_project = run_control(runtime(), ControlMode::Models, home, "quillo-test-7", token, kDeadline, {});
  ASSERT_TRUE(with_project) << with_project.error;
  EXPECT_EQ(*with_project, *plain);
  EXPECT_EQ(projects_asked(), (std::vector<std::string>{"", "quillo-test-7"}));
}

TEST_F(GeminiControl, EnvironmentFileRefusedOutsideATestRuntime) {
  auto refused = run_control(runtime(false), ControlMode::Models, home, std::nullopt, token, kDeadline, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, control_error("gemini_environment_conflict"));
  EXPECT_TRUE(projects_asked().empty());
}

TEST_F(GeminiControl, LoginWithoutSavedCredentialsDoesNotComplete) {
  // The fake's access token signs the bundle in, but a real sign-in leaves
  // credentials in the home, which only the browser step writes: the run
  // reports progress and fails.
  int progress = 0;
  auto login = run_control(runtime(), ControlMode::Login, home, std::nullopt, token, kDeadline, [&] { ++progress; });
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error, control_error("gemini_credentials_missing"));
  EXPECT_GE(progress, 1);
  EXPECT_EQ(projects_asked(), std::vector<std::string>{""});
}

}  // namespace

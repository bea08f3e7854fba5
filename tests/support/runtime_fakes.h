#pragma once
// Points the real runtimes at the fake provider program (tests/support/fake_provider.h)
// through the settings files of the account homes Quillo gives them under the test's
// configuration folder, and makes a resource folder whose Google bundle reads the
// .env of its runtime home.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/agents/runtime_locations.h"
#include "core/gemini_account/account_store.h"
#include "core/util/json.h"
#include "tests/support/temp_dir.h"

namespace quillo_test {

// The Claude tool's user settings: the fake's address, and no side traffic.
inline void claude_uses_fake(const TempDir& config, const std::string& origin) {
  std::filesystem::create_directories(config / "claude");
  config.write("claude/settings.json", quillo_core::util::json{{"env",
                                                                {{"ANTHROPIC_BASE_URL", origin},
                                                                 {"DISABLE_TELEMETRY", "1"},
                                                                 {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                                                                 {"DISABLE_AUTOUPDATER", "1"},
                                                                 {"DISABLE_ERROR_REPORTING", "1"}}}}
                                           .dump());
}

// Codex's configuration: a model provider at the fake's Responses API.
inline void codex_uses_fake(const TempDir& config, const std::string& origin) {
  std::filesystem::create_directories(config / "codex");
  config.write("codex/config.toml", "model_provider = \"fake\"\n"
                                    "[analytics]\nenabled = false\n"
                                    "[model_providers.fake]\nname = \"fake\"\nbase_url = \"" +
                                        origin + "/v1\"\nwire_api = \"responses\"\nsupports_websockets = false\n");
}

// The coding agent's models file sends "openai" (with the model "fake-model", named
// "Fake", of 128000 tokens) to the fake; no retries.
inline void pi_uses_fake(const TempDir& config, const std::string& origin) {
  using quillo_core::util::json;
  std::filesystem::create_directories(config / "pi");
  config.write("pi/models.json",
               json{{"providers",
                     {{"openai",
                       {{"baseUrl", origin + "/v1"},
                        {"api", "openai-responses"},
                        {"apiKey", "OPENAI_API_KEY"},
                        {"models", json::array({{{"id", "fake-model"}, {"name", "Fake"}, {"contextWindow", 128000}}})}}}}}}
                   .dump());
  config.write("pi/settings.json", R"({"retry":{"enabled":false}})");
}

// A connected Google account (project "fake-project") with test credentials, whose
// runtime home's .env sends the bundle to the fake's Code Assist routes.
inline quillo_core::util::Outcome<quillo_core::gemini_account::Connection> connect_google_to_fake(
    const std::filesystem::path& config, const std::string& origin) {
  namespace fs = std::filesystem;
  using Result = quillo_core::util::Outcome<quillo_core::gemini_account::Connection>;
  quillo_core::gemini_account::AccountStore store(config);
  auto connection = store.prepare("fake-project");
  if (!connection) return Result::fail(connection.error);
  const fs::path home = *store.home(*connection);
  std::ofstream(home / ".gemini/oauth_creds.json") << R"({"refresh_token":"test"})";
  fs::permissions(home / ".gemini/oauth_creds.json", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(home / ".gemini/.env") << "CODE_ASSIST_ENDPOINT=" << origin
                                       << "\nGOOGLE_GENAI_USE_GCA=true\nGOOGLE_CLOUD_ACCESS_TOKEN=fake-token\n"
                                          "GOOGLE_CLOUD_PROJECT=fake-project\n";
  auto activated = store.activate(*connection);
  if (!activated) return Result::fail(activated.error);
  return Result::ok(*connection);
}

// Makes the resource folder a temporary one, made once per program, that links every
// entry of STAGED, with the Google bundle marked as a test runtime (whose runtime
// home's .env is read).
inline void use_test_resources(const std::filesystem::path& staged) {
  namespace fs = std::filesystem;
  static TempDir resources;
  static const bool linked = [&] {
    const fs::path root = resources.path();
    for (const auto& entry : fs::directory_iterator(staged)) {
      if (entry.path().filename() != "gemini") fs::create_directory_symlink(entry.path(), root / entry.path().filename());
    }
    fs::create_directories(root / "gemini");
    fs::create_directory_symlink(staged / "gemini/bundle", root / "gemini/bundle");
    std::ofstream(root / "gemini/quillo-test-env").put('\n');
    return true;
  }();
  (void)linked;
  quillo_app::runtime_locations::RESOURCE_DIR.set(resources.path());
}

}  // namespace quillo_test

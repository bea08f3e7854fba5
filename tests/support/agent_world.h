#pragma once
// The ground agent and account tests stand on: a headless Quillo with its own
// configuration folder, home and vault, every runtime override and provider
// credential of the test's own environment cleared (a test sets back only what it
// means to use), and the steps most of those tests take: open a vault, write the
// profile file, keep a provider's key, send a prompt.
//
//   class MyAgentTest : public quillo_test::AgentWorld {
//    protected:
//     MyAgentTest() {
//       env_.set("QUILLO_PI_BIN", ...);
//       open_vault_with(kDoc, "# A\n");
//       api_key_profile("gpt", "openai", "fake-model", "sk-openai-test");
//     }
//   };
//
// Link with `LIBS quillo_test_app`.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/agents/live_agent_processes.h"
#include "core/config/config.h"
#include "core/sidecar/sidecar.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace quillo_test {

class AgentWorld : public testing::Test {
 protected:
  using json = quillo_core::util::json;

  // `orvane` (optional): the Orvane state, test_orvane_state() otherwise.
  explicit AgentWorld(std::shared_ptr<quillo_app::AgentProcesses> processes =
                          std::make_shared<quillo_app::LiveAgentProcesses>(),
                      std::shared_ptr<quillo_app::orvane_auth::OrvaneState> orvane = nullptr)
      : h_(std::move(processes), std::move(orvane)) {
    env_.set("QUILLO_CONFIG_DIR", config_.path().string()).set("HOME", home_.path().string());
    for (const char* name : {"QUILLO_AGENT_MODE", "QUILLO_BUN_BIN", "QUILLO_SIDECAR_MAIN", "QUILLO_CLAUDE_BIN",
                             "QUILLO_CODEX_BIN", "QUILLO_PI_BIN", "QUILLO_PI_EXT", "QUILLO_DEV_BUILD"}) {
      env_.unset(name);
    }
    for (const char* name : quillo_core::sidecar::kCredentialVariables) env_.unset(name);
  }

  // Writes `doc` into the test's vault and opens the vault.
  void open_vault_with(const std::string& doc, const std::string& text) {
    vault_.write(doc, text);
    open_vault(vault_);
  }
  void open_vault(const TempDir& vault) {
    Result opened = h_.dispatch("open_vault", {{"path", vault.path().string()}});
    ASSERT_TRUE(opened.ok()) << opened.error();
  }

  // Writes the profile file with these profiles; `default_name` as given.
  void save_profiles(std::vector<quillo_core::config::ModelProfile> profiles,
                     std::optional<std::string> default_name = std::nullopt) {
    quillo_core::config::Config config;
    config.profiles = std::move(profiles);
    config.default_name = std::move(default_name);
    config.save(config_ / "models.json");
  }
  // Keeps `key` as `provider`'s API key in the key store.
  void store_key(const std::string& provider, const std::string& key) {
    quillo_core::config::KeychainStore keys;
    keys.set(quillo_core::config::keychain_account(provider), key);
  }
  // One API-key profile, the default, with its provider's key kept.
  void api_key_profile(const std::string& name, const std::string& provider, const std::string& model,
                       const std::string& key) {
    save_profiles({{name, provider, model, std::nullopt, quillo_core::config::AuthMethod::ApiKey}}, name);
    store_key(provider, key);
  }

  // `agent_prompt` for `doc`, with `extra` arguments added or replaced.
  Result prompt(const std::string& session, const std::string& doc, const std::string& text,
                const json& extra = json::object()) {
    json args = {{"session_id", session}, {"prompt", text}, {"doc_id", doc}};
    for (const auto& [key, value] : extra.items()) args[key] = value;
    return h_.dispatch("agent_prompt", args);
  }

  quillo_core::util::ScopedEnv env_;
  TempDir config_;
  TempDir home_;
  TempDir vault_;
  TempDir scratch_;
  Headless h_;
};

}  // namespace quillo_test

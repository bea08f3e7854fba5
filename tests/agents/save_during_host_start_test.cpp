// A save through the dispatcher while an agent_prompt of a Claude profile starts its
// agent host: the stand-in of tests/fixtures/agent_host/held_host.cjs reads and answers
// nothing until the test lets it go, and the prompt is larger than a pipe holds, so the
// command is still writing to the host when the save is called.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "core/config/config.h"
#include "tests/support/agent_world.h"
#include "tests/support/headless.h"
#include "tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
using quillo_test::Result;

const fs::path kFixtures = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures";

class SaveDuringHostStart : public quillo_test::AgentWorld {
 protected:
  SaveDuringHostStart() {
    env_.set("QUILLO_BUN_BIN", (kFixtures / "resources/bun/bun").string())
        .set("QUILLO_SIDECAR_MAIN", (kFixtures / "agent_host/held_host.cjs").string());
    save_profiles({{"claude", "anthropic", "claude-sonnet-5", std::nullopt, quillo_core::config::AuthMethod::Oauth}},
                  "claude");
    open_vault_with("notes/a.md", "# A\n");
  }
  ~SaveDuringHostStart() override {
    let_go();
    quillo_test::stop_agent_hosts(h_.agent_runtime());
  }

  fs::path held(const char* name) const { return config_ / "held-host" / name; }
  void let_go() const {
    fs::create_directories(config_ / "held-host");
    std::ofstream(held("go")).close();
  }
};

TEST_F(SaveDuringHostStart, AWriteDocFinishesWhileTheHostHasNotAnsweredYet) {
  std::future<Result> prompted;
  std::future<Result> saved;
  // Whatever fails, the host is let go before the calls are waited for.
  const std::shared_ptr<void> release(nullptr, [&](void*) { let_go(); });
  prompted = std::async(std::launch::async, [&] {
    return prompt("held", "notes/a.md", std::string(1 << 20, 'x'), {{"profile_name", "claude"}});
  });
  ASSERT_TRUE(quillo_test::eventually([&] { return fs::exists(held("started")); }));

  saved = std::async(std::launch::async,
                     [&] { return h_.dispatch("write_doc", {{"id", "notes/b.md"}, {"raw", "# B\n"}}); });
  const bool saved_while_held = saved.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool prompt_still_pending = prompted.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  let_go();

  EXPECT_TRUE(saved_while_held);
  EXPECT_TRUE(prompt_still_pending);
  Result save = saved.get();
  ASSERT_TRUE(save.ok()) << save.error();
  Result answer = prompted.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(h_.app().session_stream("held").back()["kind"], "done");
  EXPECT_EQ(h_.dispatch("read_doc", {{"id", "notes/b.md"}}).value()["raw"], "# B\n");
}

}  // namespace

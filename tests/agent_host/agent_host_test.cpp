// The real agent host program from the staged resource folder, in echo mode: it answers
// the line protocol, ends every session once, and leaves nothing running after shutdown.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/rpc/dispatcher.h"
#include "core/search/search.h"
#include "core/sidecar/sidecar.h"
#include "core/vault/vault.h"
#include "tests/support/staged.h"
#include "tests/support/stream_events.h"
#include "tests/support/temp_dir.h"

using quillo_core::rpc::StreamEvent;
using quillo_core::sidecar::Sidecar;
using quillo_core::sidecar::SidecarConfig;
using quillo_core::util::json;
namespace fs = std::filesystem;

namespace {

using quillo_test::kStaged;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AgentHostTest : public testing::Test {
 protected:
  void SetUp() override {
    auto vault = quillo_core::vault::Vault::open(vault_.path());
    auto index = quillo_core::search::SearchIndex::build(vault);
    auto [sender, receiver] = quillo_core::rpc::stream_channel();
    receiver_.emplace(std::move(receiver));
    dispatcher_ = std::make_shared<quillo_core::rpc::Dispatcher>(
        quillo_core::documents::make_vault(std::move(vault), std::move(index)), sender);
    SidecarConfig c;
    c.program = kStaged / "bun/bun";
    c.arguments = {"run", "src/main.ts"};
    c.removed_variables.assign(quillo_core::sidecar::kCredentialVariables.begin(),
                               quillo_core::sidecar::kCredentialVariables.end());
    c.added_variables = {{"HOME", home_.path().string()},
                         {"QUILLO_AGENT_MODE", "echo"},
                         {"CLAUDE_CONFIG_DIR", (home_ / "claude").string()}};
    c.working_folder = kStaged / "sidecar";
    host_ = Sidecar::spawn(c, dispatcher_, std::move(sender));
  }
  void TearDown() override {
    if (host_) host_->shutdown();
  }

  StreamEvent next_event() { return quillo_test::next_stream_event(*receiver_); }

  // The events of one session up to its end.
  std::vector<StreamEvent> session_events() {
    std::vector<StreamEvent> events;
    for (;;) {
      events.push_back(next_event());
      const auto& kind = events.back().kind;
      if (kind == "done" || kind == "error" || kind.empty()) return events;
    }
  }

  quillo_test::TempDir vault_;
  quillo_test::TempDir home_;
  std::shared_ptr<quillo_core::rpc::Dispatcher> dispatcher_;
  std::optional<quillo_core::rpc::StreamReceiver> receiver_;
  std::shared_ptr<Sidecar> host_;
};

TEST_F(AgentHostTest, EchoesAPromptAndEndsItsSession) {
  host_->prompt_with("s1", "hello there", std::nullopt,
                     json{{"reference_paths", json::array({"a.md", 1})}, {"brand_loom_scope", nullptr}});
  auto events = session_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (StreamEvent{"s1", "text_delta", "hello "}));
  EXPECT_EQ(events[1], (StreamEvent{"s1", "text_delta", "there"}));
  EXPECT_EQ(events[2], (StreamEvent{"s1", "text", "hello there"}));
  EXPECT_EQ(events[3], (StreamEvent{"s1", "done", ""}));
  // Ended before its last event reached us.
  EXPECT_FALSE(dispatcher_->session_grants("s1"));
  EXPECT_TRUE(host_->in_flight().empty());

  // A prompt's own session_id is the one the host answers to.
  host_->prompt_with("s2", "x", "doc", json{{"session_id", "s2-host"}});
  auto second = session_events();
  EXPECT_EQ(second.back(), (StreamEvent{"s2-host", "done", ""}));
  EXPECT_EQ(host_->in_flight(), std::vector<std::string>{"s2"});
  host_->cancel("s2");  // the host knows no "s2": nothing more comes
  EXPECT_TRUE(host_->in_flight().empty());
}

TEST_F(AgentHostTest, RunsWithItsEnvironmentAndFolderAndLeavesNothingAfterShutdown) {
  const pid_t pid = host_->pid();
  const std::string proc = "/proc/" + std::to_string(pid);
  // Read the host's process only once it has answered: until its exec the child
  // still shows Quillo's own environment.
  host_->prompt_with("s1", "one", std::nullopt, json::object());
  EXPECT_EQ(session_events().back().kind, "done");
  EXPECT_EQ(fs::read_symlink(proc + "/cwd"), fs::canonical(kStaged / "sidecar"));
  const std::string environ = read_all(proc + "/environ");
  EXPECT_NE(environ.find(std::string("QUILLO_AGENT_MODE=echo") + '\0'), std::string::npos);
  EXPECT_NE(environ.find("HOME=" + home_.path().string() + '\0'), std::string::npos);
  EXPECT_EQ(environ.find("ANTHROPIC_API_KEY="), std::string::npos);

  host_->shutdown();
  EXPECT_FALSE(host_->is_alive());
  EXPECT_FALSE(fs::exists(proc));
  host_.reset();
  dispatcher_.reset();
  // The reader ended without anything in flight.
  EXPECT_FALSE(receiver_->receive_for(std::chrono::seconds(30)));
}

}  // namespace

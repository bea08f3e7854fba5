// The open vault has one door: the agent's tool server and the page's commands reach
// it through the same document service, and a document command never waits for the
// agent-runtime lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/documents/document_service.h"
#include "core/rpc/dispatcher.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace {

using quillo_core::util::json;
using quillo_test::Headless;
using quillo_test::TempDir;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SharedDoor : public ::testing::Test {
 protected:
  SharedDoor() {
    tmp.write("v/a.md", "one two\n");
    auto opened = h.dispatch("open_vault", {{"path", (tmp / "v").string()}});
    EXPECT_TRUE(opened.ok()) << opened.error_text();
  }

  // One tool call on a tool server over the open vault, as an agent runtime makes it.
  json tool(const std::string& method, json params) {
    auto [tx, rx] = quillo_core::rpc::stream_channel();
    quillo_core::rpc::Dispatcher server(h.services().documents->pinned(), std::move(tx));
    auto reply = server.handle_line(quillo_core::util::dump(
        json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}));
    return reply ? json::parse(*reply) : json();
  }

  TempDir tmp;
  Headless h;
};

TEST_F(SharedDoor, AnAgentWriteOverAnOutsideChangeKeepsTheOutsideText) {
  // The agent proposes an edit; another program then rewrites the document.
  json proposed = tool("tool.propose_edit", {{"doc_id", "a.md"}, {"old_text", "one"}, {"new_text", "uno"}});
  ASSERT_EQ(proposed["result"]["proposal_id"], 0) << proposed.dump();
  tmp.write("v/a.md", "three four\n");
  auto applied = h.dispatch("apply_proposal", {{"id", 0}});
  EXPECT_EQ(applied.error_text(), "old_text no longer matches exactly once");
  EXPECT_EQ(read_file(tmp / "v/a.md"), "three four\n");

  // A document the agent creates where another program put a file meanwhile goes
  // beside it; the service indexes it, so the page finds it at once.
  tmp.write("v/plan.md", "outside plan\n");
  json created = tool("tool.create_document", {{"title", "Plan"}});
  EXPECT_EQ(created["result"]["id"], "plan-2.md") << created.dump();
  EXPECT_EQ(read_file(tmp / "v/plan.md"), "outside plan\n");
  auto hits = h.dispatch("search", {{"query", "plan"}, {"limit", 10}});
  ASSERT_TRUE(hits.ok()) << hits.error_text();
  ASSERT_EQ(hits.value().size(), 1u);
  EXPECT_EQ(hits.value()[0]["id"], "plan-2.md");
}

TEST_F(SharedDoor, DocumentCommandsDoNotWaitForTheAgentRuntime) {
  // Another thread (an agent request deciding, say) holds the agent-runtime lock
  // until every command below has answered; one that waited for it never would.
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&, runtime = h.agent_runtime()] {
    auto locked = quillo_test::agent_state(runtime);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  const std::vector<std::pair<std::string, json>> calls = {
      {"write_doc", {{"id", "a.md"}, {"raw", "saved\n"}}},
      {"read_doc", {{"id", "a.md"}}},
      {"search", {{"query", "saved"}, {"limit", 1}}},
      {"journal_doc", {{"id", "a.md"}, {"buffer", "draft"}}},
      {"recover_journal", json::object()},
      {"state_write", {{"key", "k"}, {"value", "v"}}},
      {"state_read", {{"key", "k"}}},
      {"list_proposals", {{"doc_id", "a.md"}}},
  };
  std::vector<std::string> failures;
  for (const auto& [name, args] : calls) {
    auto r = h.dispatch(name, args);
    if (!r.ok()) failures.push_back(name + ": " + r.error_text());
  }
  release.set_value();
  holder.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(read_file(tmp / "v/a.md"), "saved\n");
}

}  // namespace

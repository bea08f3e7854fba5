// Coding-agent requests through the headless dispatcher to the real agent with
// Quillo's tool extension, both staged, against the fake provider program
// (tests/fixtures/fake_provider) that the agent finds through its own models file:
// a tool call travels over the tool socket to the tool server and a proposal lands;
// a cancel during a held reply stops the agent and frees the conversation.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/agents/pi_prompt.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/live_agent_processes.h"
#include "core/config/config.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/agent_world.h"
#include "tests/support/fake_provider.h"
#include "tests/support/headless.h"
#include "tests/support/runtime_fakes.h"
#include "tests/support/pi_slots.h"
#include "tests/support/processes.h"
#include "tests/support/staged.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_table.h"
#include "tests/support/user_extensions.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::util::json;
using quillo_test::FakeProvider;
using quillo_test::Result;

using quillo_test::kStaged;
constexpr const char* kDoc = "notes/a.md";
constexpr const char* kConversationId = "2f3e4d5c-6b7a-4890-a1b2-c3d4e5f6a7b8";

class PiPromptAgent : public quillo_test::AgentWorld {
 protected:
  static void SetUpTestSuite() { runtime_locations::RESOURCE_DIR.set(kStaged); }

  PiPromptAgent() {
    open_vault_with(kDoc, "# A\n\nThe old line.\n");
    api_key_profile("gpt", "openai", "fake-model", "sk-openai-test");
  }
  ~PiPromptAgent() override {
    quillo_test::stop_pi_slots(h_.agent_runtime());
  }

  // The agent's own models file sends "openai" to the fake; no retries.
  void use_fake(const FakeProvider& fake) { quillo_test::pi_uses_fake(config_, fake.origin()); }

  Result prompt(const std::string& session, const std::string& text, const json& extra = json::object()) {
    return AgentWorld::prompt(session, kDoc, text, extra);
  }

  // The socket files left in the socket folder.
  std::size_t sockets() const { return quillo_test::socket_files(config_ / "run"); }
};

TEST_F(PiPromptAgent, AToolCallReachesTheToolServerAndTheProposalLands) {
  const json edit = {{"doc_id", kDoc}, {"old_text", "The old line."}, {"new_text", "The new line."}};
  FakeProvider fake(scratch_, {{"openai",
                                {{{"tool", "list_vault"}, {"input", json::object()}},
                                 {{"tool", "propose_edit"}, {"input", edit}},
                                 {{"text", "Proposed."}}}}});
  use_fake(fake);
  // With a conversation the agent keeps a session file and no new session is opened.
  const json conversation = {{"id", kConversationId}, {"history", ""}};
  Result r = prompt("s1", "Edit it.", {{"conversation", conversation}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto events = h_.app().session_stream("s1", std::chrono::seconds(90));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back().dump();
  EXPECT_EQ(events.front()["data"], R"({"message":"Preparing this frame's conversation…","state":"restoring"})");
  bool text = false;
  for (const auto& e : events) text = text || (e["kind"] == "text" && e["data"] == "Proposed.");
  EXPECT_TRUE(text);
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->turn_locks.empty());
  // When "done" went out the process was stopped and its socket removed.
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->pi_slots.empty());
  EXPECT_EQ(sockets(), 0u);

  // The list_vault result came back to the provider in the next request.
  auto requests = fake.requests();
  ASSERT_GE(requests.size(), 3u);
  std::string output;
  for (const auto& item : requests[1]["input"]) {
    if (item.value("type", "") == "function_call_output") output = item["output"].dump();
  }
  EXPECT_NE(output.find("notes/a.md"), std::string::npos) << output;
  EXPECT_NE(output.find("title"), std::string::npos) << output;
  // The agent was offered the tool table's tools, their schemas as the table gives them.
  quillo_test::expect_tools_of_table(requests[0], quillo_test::ToolEngine::Pi);
  Result listed = h_.dispatch("list_proposals", {{"doc_id", kDoc}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_NE(listed.value().dump().find("The new line."), std::string::npos) << listed.value().dump();
}

TEST_F(PiPromptAgent, AnExtensionsToolIsCalledAndTheBrokenOnesAreSkipped) {
  quillo_test::install_extensions(config_);
  FakeProvider fake(scratch_, {{"openai",
                                {{{"tool", quillo_test::kWordCountTool}, {"input", {{"text", "one two three"}}}},
                                 {{"text", "Counted."}}}}});
  use_fake(fake);
  // With a conversation: no new session to wait for.
  Result r = prompt("s1", "Count.", {{"conversation", {{"id", kConversationId}, {"history", ""}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto events = h_.app().session_stream("s1", std::chrono::seconds(90));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back().dump();

  // One activity line per broken extension, and the tool's text back to the provider.
  EXPECT_EQ(quillo_test::extension_notices(events), quillo_test::expected_notices());
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string output;
  for (const auto& item : requests[1]["input"]) {
    if (item.value("type", "") == "function_call_output") output = item["output"].dump();
  }
  EXPECT_NE(output.find("words: 3"), std::string::npos) << requests[1].dump();
  std::vector<std::string> offered;
  for (const auto& t : requests[0]["tools"]) offered.push_back(t.value("name", ""));
  EXPECT_EQ(std::count(offered.begin(), offered.end(), quillo_test::kWordCountTool), 1);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "read_document"), 1);
}

TEST_F(PiPromptAgent, HostileExtensionsFailAloneAndTheTurnCompletes) {
  quillo_test::install_word_count(config_);
  quillo_test::install_hostile_extensions(config_);
  env_.set("QUILLO_EXTENSION_TOOL_DEADLINE_MS", "2000");
  // The loads that never end are ended as hung within the prompt's wait.
  env_.set("QUILLO_EXTENSION_HUNG_LOAD_MS", quillo_test::kHungLoadMs);
  const json none = json::object();
  FakeProvider fake(scratch_, {{"openai",
                                {{{"tool", quillo_test::kWordCountTool}, {"input", {{"text", "one two three"}}}},
                                 {{"tool", "spin-tool_spin"}, {"input", none}},
                                 {{"tool", "stray_go"}, {"input", none}},
                                 {{"tool", "prints_go"}, {"input", none}},
                                 {{"text", "Done."}}}}});
  use_fake(fake);
  ASSERT_TRUE(prompt("s1", "Go.", {{"conversation", {{"id", kConversationId}, {"history", ""}}}}).ok());
  auto events = h_.app().session_stream("s1", std::chrono::seconds(90));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back().dump();

  EXPECT_EQ(quillo_test::extension_notices(events),
            (std::vector<std::string>{"Extension never-loads was not loaded: loading took too long",
                                      "Extension spin-load was not loaded: loading took too long"}));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 5u);
  std::vector<std::string> answers;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    std::string output;
    for (const auto& item : requests[i]["input"]) {
      if (item.value("type", "") == "function_call_output") output = item["output"].dump();
    }
    answers.push_back(output);
  }
  EXPECT_NE(answers[0].find("words: 3"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("the tool did not answer within 2 seconds"), std::string::npos) << answers[1];
  EXPECT_NE(answers[2].find("stray throw"), std::string::npos) << answers[2];
  EXPECT_NE(answers[3].find("printed"), std::string::npos) << answers[3];
  for (const auto& e : events) EXPECT_NE(e["data"], quillo_test::kForgedText);
  for (const auto& t : requests[0]["tools"]) EXPECT_EQ(t.value("name", "").find("deep_"), std::string::npos);

  // Settings shows how each extension stands in the runner.
  auto loads = quillo_test::extension_loads(h_);
  EXPECT_EQ(loads["stray"], (json{{"loaded", false}, {"error", "stray throw"}}));
  EXPECT_EQ(loads["never-loads"], (json{{"loaded", false}, {"error", "loading took too long"}}));
}

TEST_F(PiPromptAgent, AnExtensionThatTakesThreeSecondsToLoadIsOfferedAtEachRequestAndLoadsOnce) {
  // It notes each of its loads in a file outside its folder.
  const fs::path loads = scratch_ / "loads.txt";
  quillo_test::install_extension(
      config_, "slow",
      "import { appendFileSync } from 'node:fs';\n"
      "export default async (q) => {\n"
      "  appendFileSync(" + json(loads.string()).dump() + ", 'load\\n');\n"
      "  await new Promise((done) => setTimeout(done, 3000));\n"
      "  q.registerTool({name: 'go', description: 'Go.', parameters: {type: 'object', properties: {}},\n"
      "                  execute: () => 'slow went'});\n"
      "};\n");
  // Two requests of one frame, each in a coding agent of its own (with a conversation:
  // no new session to wait for).
  const json conversation = {{"id", kConversationId}, {"history", ""}};
  for (const char* session : {"s1", "s2"}) {
    quillo_test::TempDir dir;
    FakeProvider fake(dir, {{"openai", {{{"tool", "slow_go"}, {"input", json::object()}}, {{"text", "Went."}}}}});
    use_fake(fake);
    Result r = prompt(session, "Go.", {{"conversation", conversation}});
    ASSERT_TRUE(r.ok()) << r.error();
    auto events = h_.app().session_stream(session, std::chrono::seconds(90));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["kind"], "done") << events.back().dump();
    EXPECT_EQ(quillo_test::extension_notices(events), std::vector<std::string>{}) << session;
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u) << session;
    EXPECT_NE(requests[1]["input"].dump().find("slow went"), std::string::npos) << session;
  }
  EXPECT_EQ(quillo_test::read_file(loads), "load\n");
}

TEST_F(PiPromptAgent, ACancelDuringAHeldReplyStopsTheAgentAndFreesTheConversation) {
  FakeProvider fake(scratch_, {{"openai", {{{"hold", true}}}}});
  use_fake(fake);
  const json conversation = {{"id", kConversationId}, {"history", ""}};
  ASSERT_TRUE(prompt("s1", "Wait.", {{"conversation", conversation}}).ok());
  EXPECT_EQ(fake.next_request(), "POST /v1/responses");
  pid_t pid = 0;
  {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    ASSERT_EQ(s->pi_slots.count(kDoc), 1u);
    pid = s->pi_slots.at(kDoc).engine->pid();
  }
  ASSERT_TRUE(h_.dispatch("agent_cancel", {{"session_id", "s1"}}).ok());
  {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    EXPECT_TRUE(s->pi_slots.empty());
    EXPECT_TRUE(s->turn_locks.empty());
  }
  EXPECT_TRUE(quillo_test::process_gone(pid));
  EXPECT_EQ(sockets(), 0u);
  // The conversation is free for the next turn at once.
  FakeProvider next(scratch_, {{"openai", {{{"text", "Back."}}}}});
  use_fake(next);
  ASSERT_TRUE(prompt("s2", "Again.", {{"conversation", conversation}}).ok());
  EXPECT_EQ(h_.app().session_stream("s2", std::chrono::seconds(90)).back()["kind"], "done");
}

}  // namespace

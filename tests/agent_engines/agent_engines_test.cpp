// Agent requests through the headless dispatcher to the real agent host and its real
// engines: the test mode, a Claude turn with an Anthropic key and a Codex turn with an
// account, each proposing an edit through Quillo's tools against the fake provider
// program (tests/fixtures/fake_provider), cancelling a held turn, resuming a
// conversation, and opening another vault. Each runtime finds the fake through the
// settings file of the account home Quillo gives it.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/agents/host_prompt.h"
#include "app/commands/addons.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/live_agent_processes.h"
#include "core/config/config.h"
#include "core/secrets/secrets.h"
#include "core/util/child_process.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/fake_provider.h"
#include "tests/support/agent_world.h"
#include "tests/support/headless.h"
#include "tests/support/runtime_fakes.h"
#include "tests/support/processes.h"
#include "tests/support/staged.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_table.h"
#include "tests/support/user_extensions.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::config::AuthMethod;
using quillo_core::util::json;
using quillo_test::FakeProvider;
using quillo_test::Result;
using quillo_test::TempDir;

using quillo_test::kStaged;
constexpr const char* kDoc = "notes/a.md";
constexpr const char* kConversationId = "4d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AgentEngines : public quillo_test::AgentWorld {
 protected:
  static void SetUpTestSuite() { runtime_locations::RESOURCE_DIR.set(kStaged); }

  AgentEngines() {
    open_vault_with(kDoc, "# A\n\nThe old line.\n");
    save_profiles({{"claude-key", "anthropic", "claude-test", std::nullopt, AuthMethod::ApiKey},
                   {"codex", "openai-codex", "fake-model", std::nullopt, AuthMethod::Oauth}},
                  "claude-key");
    store_key("anthropic", "sk-ant-test");
  }
  ~AgentEngines() override { quillo_test::stop_agent_hosts(h_.agent_runtime()); }

  // Points both runtimes at the fake, through their account homes' settings files.
  void use_fake(const FakeProvider& fake) {
    quillo_test::claude_uses_fake(config_, fake.origin());
    quillo_test::codex_uses_fake(config_, fake.origin());
  }

  Result prompt(const std::string& session, const std::string& profile, const std::string& text = "Edit it.",
                json extra = json::object()) {
    extra["profile_name"] = profile;
    return AgentWorld::prompt(session, kDoc, text, extra);
  }

  std::vector<json> stream(const std::string& session) { return h_.app().session_stream(session, std::chrono::seconds(90)); }

  std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["kind"]);
    return out;
  }

  std::shared_ptr<quillo_core::sidecar::Sidecar> slot(std::size_t index) {
    return quillo_test::agent_state(h_.agent_runtime())->host_slots[index];
  }

  json proposals() {
    Result listed = h_.dispatch("list_proposals", {{"doc_id", kDoc}});
    EXPECT_TRUE(listed.ok()) << listed.error();
    return listed.value();
  }
};

const json kProposeEdit = {{"doc_id", kDoc}, {"old_text", "The old line."}, {"new_text", "The new line."}};

TEST_F(AgentEngines, TheTestModeEchoesThroughOneReusedHost) {
  env_.set("QUILLO_AGENT_MODE", "echo");
  const json conversation = {{"id", kConversationId}, {"history", ""}};
  Result r = prompt("s1", "claude-key", "hello there", {{"conversation", conversation}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), nullptr);
  auto events = stream("s1");
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"text_delta", "text_delta", "text", "done"}));
  // The relay ends the turn before "done" goes out.
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->turn_locks.empty());
  const pid_t pid = slot(kAccountHostSlot)->pid();

  ASSERT_TRUE(prompt("s2", "claude-key", "again", {{"conversation", conversation}}).ok());
  EXPECT_EQ(stream("s2").back()["kind"], "done");
  EXPECT_EQ(slot(kAccountHostSlot)->pid(), pid);
}

TEST_F(AgentEngines, AClaudeTurnWithAKeyProposesAnEditThroughTheTools) {
  FakeProvider fake(scratch_, {{"anthropic",
                                {{{"text", "Looking."}, {"tool", "mcp__quillo__list_vault"}, {"input", json::object()}},
                                 {{"tool", "mcp__quillo__propose_edit"}, {"input", kProposeEdit}},
                                 {{"text", "Proposed."}}}}});
  use_fake(fake);
  // Quillo's own credential variables never reach the host.
  env_.set("OPENAI_API_KEY", "sk-leak").set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9").set("CODEX_API_KEY", "x");

  ASSERT_TRUE(prompt("s1", "claude-key").ok());
  auto events = stream("s1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  EXPECT_EQ(events[events.size() - 2], (json{{"session_id", "s1"}, {"kind", "text"}, {"data", "Proposed."}}));
  auto all = kinds(events);
  EXPECT_NE(std::find(all.begin(), all.end(), "tool_use"), all.end());

  // The tool's answer reached the provider's next request.
  auto requests = fake.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_NE(requests[1].dump().find(kDoc), std::string::npos);
  EXPECT_NE(requests[2].dump().find("proposal_id"), std::string::npos);
  // Claude was offered the tool table's tools.
  quillo_test::expect_tools_of_table(requests[0], quillo_test::ToolEngine::Claude);
  ASSERT_EQ(proposals().size(), 1u);
  EXPECT_EQ(proposals()[0]["new_text"], "The new line.");

  // It ran in the API-key host, with the key, both account homes and the extensions.
  EXPECT_FALSE(slot(kAccountHostSlot));
  auto host = slot(kApiKeyHostSlot);
  ASSERT_TRUE(host);
  const std::string environ = read_all("/proc/" + std::to_string(host->pid()) + "/environ");
  auto has = [&](const std::string& entry) { return environ.find(entry + '\0') != std::string::npos; };
  EXPECT_NE(environ.find("ANTHROPIC_API_KEY=sk-ant-test"), std::string::npos);
  EXPECT_TRUE(has("CLAUDE_CONFIG_DIR=" + (config_ / "claude").string()));
  EXPECT_TRUE(has("CODEX_HOME=" + (config_ / "codex").string()));
  EXPECT_TRUE(has("QUILLO_EXTENSIONS_DIR=" + (config_ / "addons/extensions").string()));
  for (const char* name : quillo_core::sidecar::kCredentialVariables) {
    if (std::string(name) == "ANTHROPIC_API_KEY") continue;
    EXPECT_EQ(environ.find(std::string(name) + "="), std::string::npos) << name;
  }
}

TEST_F(AgentEngines, AClaudeTurnCallsAnExtensionsToolAndSkipsTheBrokenOnes) {
  quillo_test::install_extensions(config_);
  const std::string tool = std::string("mcp__quillo__") + quillo_test::kWordCountTool;
  FakeProvider fake(scratch_, {{"anthropic",
                                {{{"tool", tool}, {"input", {{"text", "one two three"}}}},
                                 {{"tool", "mcp__quillo__word-count_fail"}, {"input", json::object()}},
                                 {{"tool", "mcp__quillo__word-count_flood"}, {"input", json::object()}},
                                 {{"tool", "mcp__quillo__word-count_fill"}, {"input", json::object()}},
                                 {{"text", "Counted."}}}}});
  use_fake(fake);
  ASSERT_TRUE(prompt("s1", "claude-key", "Count.").ok());
  auto events = stream("s1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();

  // One activity line per broken extension, and the tool's text back to the provider.
  EXPECT_EQ(quillo_test::extension_notices(events), quillo_test::expected_notices());
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 5u);
  std::vector<std::string> offered;
  for (const auto& t : requests[0]["tools"]) offered.push_back(t["name"]);
  EXPECT_NE(std::find(offered.begin(), offered.end(), tool), offered.end());
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "mcp__quillo__read_document"), 1);
  EXPECT_NE(requests[1]["messages"].dump().find("words: 3"), std::string::npos) << requests[1]["messages"].dump();
  // A handler's failure and an answer over the cap are the tool's error text; the turn goes on.
  const json failed = requests[2]["messages"].back()["content"];
  EXPECT_NE(failed.dump().find("no luck"), std::string::npos) << failed.dump();
  const json flooded = requests[3]["messages"].back()["content"];
  EXPECT_NE(flooded.dump().find("the tool's answer exceeds 50,000 characters"), std::string::npos) << flooded.dump();
  EXPECT_EQ(flooded.dump().find("xxxxxxxx"), std::string::npos);
  // An answer as long as the cap allows reaches the model whole, as text.
  EXPECT_NE(requests[4]["messages"].back()["content"].dump().find(quillo_test::kFill), std::string::npos);
}

TEST_F(AgentEngines, ACodexTurnCallsAnExtensionsToolThroughItsToolServer) {
  quillo_test::install_extensions(config_);
  // Codex shows the model the tool's name with "-" as "_".
  FakeProvider fake(scratch_, {{"openai",
                                {{{"tool", "word_count_count"},
                                  {"namespace", "mcp__quillo"},
                                  {"input", {{"text", "one two three"}}}},
                                 {{"tool", "word_count_fill"}, {"namespace", "mcp__quillo"}, {"input", json::object()}},
                                 {{"text", "Counted."}}}}});
  use_fake(fake);
  ASSERT_TRUE(prompt("s1", "codex", "Count.").ok());
  auto events = stream("s1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1]["input"].dump().find("words: 3"), std::string::npos) << requests[1]["input"].dump();
  // An answer as long as the cap allows reaches the model whole, as text.
  EXPECT_NE(requests[2]["input"].dump().find(quillo_test::kFill), std::string::npos);
}

// What a turn gave the provider after each step: the content of the last message of
// each request after the first (the tool's answer after a tool call).
std::vector<std::string> tool_answers(const std::vector<json>& requests) {
  std::vector<std::string> answers;
  for (std::size_t i = 1; i < requests.size(); ++i) answers.push_back(requests[i]["messages"].back()["content"].dump());
  return answers;
}

const json kNoInput = json::object();

// Shares one processor between this process, with every process it starts from now
// on, and `loops` busy processes, for as long as it lives.
class BusyCore {
 public:
  explicit BusyCore(int loops) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    int cpu = 0;
    while (cpu + 1 < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one);
    }
    for (int i = 0; i < loops; ++i) {
      quillo_core::util::ChildCommand command;
      command.program = "/bin/sh";
      command.args = {"-c", "while :; do :; done"};
      loops_.push_back(quillo_core::util::spawn_child(command));
    }
  }

 private:
  std::vector<quillo_core::util::SpawnedChild> loops_;
};

TEST_F(AgentEngines, TheFirstPromptAfterTheHostsStartOffersASoundExtensionOnABusyCore) {
  quillo_test::install_word_count(config_);
  FakeProvider fake(scratch_, {{"anthropic",
                                {{{"tool", "mcp__quillo__word-count_count"}, {"input", {{"text", "one two three"}}}},
                                 {{"text", "Counted."}}}}});
  use_fake(fake);
  // The extension runner and the host start with this prompt, on a processor that six
  // busy loops share.
  BusyCore busy(6);
  ASSERT_TRUE(prompt("s1", "claude-key", "Count.").ok());
  auto events = stream("s1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  EXPECT_EQ(quillo_test::extension_notices(events), std::vector<std::string>{});
  auto answers = tool_answers(fake.requests());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("words: 3"), std::string::npos) << answers[0];
}

TEST_F(AgentEngines, AnExtensionStillLoadingAtItsDeadlineJoinsTheNextPromptOnceLoaded) {
  // "slow" loads once the test lets it (a file appears): at the first prompt it is
  // still loading, however long that prompt waited.
  const fs::path let_load = scratch_ / "let-load";
  quillo_test::install_word_count(config_);
  quillo_test::install_extension(
      config_, "slow",
      "import { existsSync } from 'node:fs';\n"
      "export default (q) => new Promise((loaded) => {\n"
      "  const poll = setInterval(() => {\n"
      "    if (!existsSync(" + json(let_load.string()).dump() + ")) return;\n"
      "    clearInterval(poll);\n"
      "    q.registerTool({name: 'go', description: 'Go.', parameters: {type: 'object', properties: {}},\n"
      "                    execute: () => 'slow went'});\n"
      "    loaded();\n"
      "  }, 20);\n"
      "});\n");
  env_.set("QUILLO_EXTENSION_LOAD_DEADLINE_MS", "1000");
  FakeProvider first(scratch_, {{"anthropic", {{{"text", "First."}}}}});
  use_fake(first);
  // The program's own start-up load, the runner, the host and the runtime share one
  // processor with a busy loop.
  BusyCore busy(1);
  load_installed_extensions(*h_.agent_runtime());
  ASSERT_TRUE(prompt("s1", "claude-key", "First.").ok());
  auto events = stream("s1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  auto notices = quillo_test::extension_notices(events);
  EXPECT_NE(std::find(notices.begin(), notices.end(), "Extension slow was not loaded: it is still loading"),
            notices.end());
  // Its load goes on, and Settings says so until it is loaded.
  EXPECT_EQ(quillo_test::extension_loads(h_)["slow"], (json{{"loaded", false}, {"loading", true}}));
  { std::ofstream(let_load) << "go"; }
  EXPECT_TRUE(quillo_test::eventually([&] { return quillo_test::extension_loads(h_)["slow"].value("loaded", false); }));

  // The next prompt offers it.
  TempDir elsewhere;
  FakeProvider next(elsewhere, {{"anthropic", {{{"tool", "mcp__quillo__slow_go"}, {"input", kNoInput}},
                                               {{"text", "Went."}}}}});
  use_fake(next);
  ASSERT_TRUE(prompt("s2", "claude-key", "Go.").ok());
  events = stream("s2");
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  EXPECT_EQ(quillo_test::extension_notices(events), std::vector<std::string>{});
  auto answers = tool_answers(next.requests());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("slow went"), std::string::npos) << answers[0];
}

TEST_F(AgentEngines, HostileExtensionsFailAloneAndTheTurnCompletes) {
  quillo_test::install_word_count(config_);
  quillo_test::install_hostile_extensions(config_);
  env_.set("QUILLO_EXTENSION_TOOL_DEADLINE_MS", "2000");
  // The loads that never end are ended as hung within the prompt's wait.
  env_.set("QUILLO_EXTENSION_HUNG_LOAD_MS", quillo_test::kHungLoadMs);
  FakeProvider fake(scratch_, {{"anthropic",
                                {{{"tool", "mcp__quillo__word-count_count"}, {"input", {{"text", "one two three"}}}},
                                 {{"tool", "mcp__quillo__spin-tool_spin"}, {"input", kNoInput}},
                                 {{"tool", "mcp__quillo__stray_go"}, {"input", kNoInput}},
                                 {{"tool", "mcp__quillo__prints_go"}, {"input", kNoInput}},
                                 {{"text", "Done."}}}}});
  use_fake(fake);
  ASSERT_TRUE(prompt("s1", "claude-key", "Go.").ok());
  auto events = stream("s1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();

  // The loads that never end were ended as hung and left out; the deep manifest never
  // reached the host.
  EXPECT_EQ(quillo_test::extension_notices(events),
            (std::vector<std::string>{"Extension never-loads was not loaded: loading took too long",
                                      "Extension spin-load was not loaded: loading took too long"}));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 5u);
  std::string offered;
  for (const auto& t : requests[0]["tools"]) offered += t["name"].get<std::string>() + " ";
  EXPECT_NE(offered.find("mcp__quillo__spin-tool_spin "), std::string::npos) << offered;
  EXPECT_EQ(offered.find("deep_"), std::string::npos) << offered;
  // Each tool answered alone: the spinning one at its deadline, the stray throw with its
  // text, the printing one as it returned.
  auto answers = tool_answers(requests);
  EXPECT_NE(answers[0].find("words: 3"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("the tool did not answer within 2 seconds"), std::string::npos) << answers[1];
  EXPECT_NE(answers[2].find("stray throw"), std::string::npos) << answers[2];
  EXPECT_NE(answers[3].find("printed"), std::string::npos) << answers[3];
  // What the extension printed reached neither the session nor the tool server.
  for (const auto& e : events) EXPECT_NE(e["data"], quillo_test::kForgedText);
  for (const auto& entry : fs::recursive_directory_iterator(vault_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("Forged"), std::string::npos) << entry.path();
  }

  // Settings shows how each extension stands in the runner: the one whose stray throw
  // ended it, with that reason, until it loads again for its next call or prompt.
  auto loads = quillo_test::extension_loads(h_);
  EXPECT_EQ(loads["word-count"],
            (json{{"loaded", true},
                  {"tools", {"word-count_count", "word-count_fail", "word-count_flood", "word-count_fill"}}}));
  EXPECT_EQ(loads["spin-load"], (json{{"loaded", false}, {"error", "loading took too long"}}));
  EXPECT_EQ(loads["stray"], (json{{"loaded", false}, {"error", "stray throw"}}));
  EXPECT_EQ(loads.count("deep"), 0u);
}

TEST_F(AgentEngines, StopEndsASpinningToolWhileOtherTurnsGoOnAndChangedFilesLoadAfresh) {
  quillo_test::install_word_count(config_);
  quillo_test::install_hostile_extensions(config_);
  env_.set("QUILLO_EXTENSION_HUNG_LOAD_MS", quillo_test::kHungLoadMs);
  quillo_test::install_extension(config_, "versioned",
                                 "import { value } from './lib/value.mjs';\n"
                                 "export default (q) => q.registerTool({name: 'get', description: 'X.',\n"
                                 "  parameters: {type: 'object', properties: {}}, execute: () => value});\n");
  config_.write("addons/extensions/versioned/lib/value.mjs", "export const value = 'first';\n");
  FakeProvider fake(scratch_, {{"anthropic",
                                {{{"tool", "mcp__quillo__spin-tool_spin"}, {"input", kNoInput}},
                                 {{"tool", "mcp__quillo__versioned_get"}, {"input", kNoInput}},
                                 {{"text", "Got it."}}}}});
  use_fake(fake);
  ASSERT_TRUE(prompt("spinning", "claude-key", "Spin.").ok());
  for (bool started = false; !started;) {
    ASSERT_TRUE(h_.app().wait_for("agent:stream", h_.app().events("agent:stream").size() + 1, std::chrono::seconds(60)));
    for (const auto& e : h_.app().events("agent:stream")) {
      started = started || (e.payload["session_id"] == "spinning" && e.payload["kind"] == "tool_start");
    }
  }

  // Another turn runs to its end while that handler spins.
  ASSERT_TRUE(prompt("other", "claude-key", "Get.").ok());
  EXPECT_EQ(stream("other").back()["kind"], "done");
  EXPECT_NE(tool_answers(fake.requests()).at(1).find("first"), std::string::npos);

  // Stop ends the turn and the handler.
  ASSERT_TRUE(h_.dispatch("agent_cancel", {{"session_id", "spinning"}}).ok());
  const auto spun = stream("spinning");
  EXPECT_EQ(spun.back()["kind"], "error");
  const pid_t host = slot(kApiKeyHostSlot)->pid();

  // At the next prompt the extension answers again, the changed imported file is read
  // afresh, and the loads that spun or hung are left out without waiting.
  config_.write("addons/extensions/versioned/lib/value.mjs", "export const value = 'second';\n");
  TempDir elsewhere;
  FakeProvider next(elsewhere, {{"anthropic",
                                 {{{"tool", "mcp__quillo__spin-tool_ping"}, {"input", kNoInput}},
                                  {{"tool", "mcp__quillo__versioned_get"}, {"input", kNoInput}},
                                  {{"text", "Again."}}}}});
  use_fake(next);
  ASSERT_TRUE(prompt("next", "claude-key", "Again.").ok());
  auto events = stream("next");
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  auto answers = tool_answers(next.requests());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].find("pong"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("second"), std::string::npos) << answers[1];
  EXPECT_EQ(quillo_test::extension_notices(events),
            (std::vector<std::string>{"Extension never-loads was not loaded: loading took too long",
                                      "Extension spin-load was not loaded: loading took too long"}));
  EXPECT_EQ(slot(kApiKeyHostSlot)->pid(), host);
  // Nothing more of the stopped turn came after its end.
  EXPECT_EQ(stream("spinning").size(), spun.size());
}

TEST_F(AgentEngines, ACodexTurnRunsInTheAccountHost) {
  FakeProvider fake(scratch_, {{"openai",
                                {{{"tool", "propose_edit"}, {"namespace", "mcp__quillo"}, {"input", kProposeEdit}},
                                 {{"text", "Proposed."}}}}});
  use_fake(fake);
  ASSERT_TRUE(prompt("s1", "codex").ok());
  auto events = stream("s1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  EXPECT_EQ(events[events.size() - 2]["data"], "Proposed.");
  ASSERT_EQ(proposals().size(), 1u);
  EXPECT_TRUE(slot(kAccountHostSlot));
  EXPECT_FALSE(slot(kApiKeyHostSlot));
  EXPECT_EQ(fake.requests().at(0)["model"], "fake-model");
  // Codex was offered the tool table's tools.
  quillo_test::expect_tools_of_table(fake.requests().at(0), quillo_test::ToolEngine::Codex);
}

TEST_F(AgentEngines, ACancelledTurnEndsOnceAndTheHostServesTheNext) {
  FakeProvider fake(scratch_, {{"anthropic", {{{"hold", true}}, {{"text", "After."}}}}});
  use_fake(fake);
  ASSERT_TRUE(prompt("held", "claude-key").ok());
  while (fake.next_request().find("/v1/messages") == std::string::npos) {
  }
  auto host = slot(kApiKeyHostSlot);
  ASSERT_TRUE(host);
  host->cancel("held");
  auto events = stream("held");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "error");
  auto held_kinds = kinds(events);
  EXPECT_EQ(std::count(held_kinds.begin(), held_kinds.end(), "error"), 1);

  ASSERT_TRUE(prompt("next", "claude-key").ok());
  auto next = stream("next");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.back()["kind"], "done") << next.back();
  EXPECT_EQ(slot(kApiKeyHostSlot), host);
  // Nothing more of the cancelled turn came after its end.
  auto held = h_.app().session_stream("held");
  EXPECT_EQ(held.size(), events.size());
}

TEST_F(AgentEngines, AConversationResumesAndStartsAnewAfterAProviderChange) {
  FakeProvider fake(scratch_, {{"anthropic", {{{"text", "First answer."}}, {{"text", "Second answer."}}}},
                               {"openai", {{{"text", "Codex answer."}}}}});
  use_fake(fake);
  const json conversation = {{"id", kConversationId}, {"history", "user: the first question"}};
  ASSERT_TRUE(prompt("t1", "claude-key", "The first question.", {{"conversation", conversation}}).ok());
  EXPECT_EQ(stream("t1").back()["kind"], "done");
  ASSERT_TRUE(prompt("t2", "claude-key", "The second question.", {{"conversation", conversation}}).ok());
  EXPECT_EQ(stream("t2").back()["kind"], "done");
  ASSERT_TRUE(prompt("t3", "codex", "The third question.", {{"conversation", conversation}}).ok());
  EXPECT_EQ(stream("t3").back()["kind"], "done");

  std::vector<json> claude, codex;
  for (auto& body : fake.requests()) (body.contains("messages") ? claude : codex).push_back(body);
  ASSERT_EQ(claude.size(), 2u);
  ASSERT_EQ(codex.size(), 1u);
  // The second turn carries the first one: the session was resumed.
  const std::string resumed = claude[1]["messages"].dump();
  EXPECT_NE(resumed.find("The first question."), std::string::npos);
  EXPECT_NE(resumed.find("First answer."), std::string::npos);
  // The new engine starts with the recovery history, not with Claude's session.
  const std::string fresh = codex[0]["input"].dump();
  EXPECT_NE(fresh.find("Conversation restored from Quillo's saved frame history."), std::string::npos);
  EXPECT_NE(fresh.find("the first question"), std::string::npos);
  EXPECT_EQ(fresh.find("First answer."), std::string::npos);
}

TEST_F(AgentEngines, OpeningAnotherVaultStopsTheHostsAndFreesTheTurns) {
  env_.set("QUILLO_AGENT_MODE", "echo");
  ASSERT_TRUE(prompt("s1", "claude-key").ok());
  EXPECT_EQ(stream("s1").back()["kind"], "done");
  const pid_t pid = slot(kAccountHostSlot)->pid();
  quillo_test::agent_state(h_.agent_runtime())->turn_locks.emplace("someone", TurnLock());

  TempDir other;
  open_vault(other);
  EXPECT_FALSE(slot(kAccountHostSlot));
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->turn_locks.empty());
  EXPECT_TRUE(quillo_test::process_gone(pid));
}

TEST_F(AgentEngines, TheCodexSignInReportsThroughTheRelayAndStopsOnce) {
  auto home = codex_home();
  auto bin = codex_binary();
  ASSERT_TRUE(home && bin);
  ASSERT_TRUE(ensure_sidecar(h_.services()));
  ASSERT_TRUE(sidecar_write(h_.services(), CodexSignIn{"openai-codex", home->string(), bin->string()}));
  ASSERT_TRUE(sidecar_write(h_.services(), SignInStop{}));
  // A provider the host cannot sign in to is refused: the last event of this test.
  ASSERT_TRUE(sidecar_write(h_.services(), CodexSignIn{"google-gemini-cli", home->string(), bin->string()}));
  std::vector<json> errors;
  for (std::size_t n = 1; errors.size() < 2; ++n) {
    ASSERT_TRUE(h_.app().wait_for("agent:stream", n, std::chrono::seconds(60)));
    errors.clear();
    for (const auto& event : h_.app().events("agent:stream")) {
      EXPECT_EQ(event.payload["session_id"], "provider-auth");
      if (event.payload["kind"] == "auth_error") errors.push_back(event.payload["data"]);
    }
  }
  EXPECT_EQ(errors, (std::vector<json>{"sign-in cancelled", "sign-in is not available for google-gemini-cli"}));
}

}  // namespace

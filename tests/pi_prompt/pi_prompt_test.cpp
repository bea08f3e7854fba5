// Coding-agent requests through the headless dispatcher with the stand-in agent of
// tests/fixtures/resources/pi-dist (it logs how it was started and every line it
// got): what the process is started with, the frame's conversation, reusing and
// replacing a document's process, the faults that leave nothing behind, and
// cancelling before and during a request.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "app/agents/host_prompt.h"
#include "app/agents/pi_prompt.h"
#include "app/agents/request_entry.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/live_agent_processes.h"
#include "core/config/config.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/agent_world.h"
#include "tests/support/headless.h"
#include "tests/support/pi_slots.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::util::json;
using quillo_test::process_gone;
using quillo_test::Result;

const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";
constexpr const char* kDoc = "notes/a.md";
constexpr const char* kConversationId = "6a1e5c2b-3d4f-4e5a-9b8c-7d6e5f4a3b2c";

class PiPrompt : public quillo_test::AgentWorld {
 protected:
  PiPrompt() {
    env_.set("QUILLO_PI_BIN", (kResources / "pi-dist/pi").string())
        .set("QUILLO_PI_EXT", config_.write("quillo-tools.ts", "").string())
        .set("QUILLO_BUN_BIN", (kResources / "bun/bun").string())
        .set("QUILLO_SIDECAR_MAIN", (kResources / "sidecar/src/main.ts").string());
    open_vault_with(kDoc, "# A\n");
    api_key_profile("gpt", "openai", "gpt-5.5", "sk-openai-test");
  }
  ~PiPrompt() override {
    quillo_test::stop_pi_slots(h_.agent_runtime());
    quillo_test::stop_agent_hosts(h_.agent_runtime());
  }

  void scenario(const json& value) { config_.write("pi-scenario.json", value.dump()); }

  Result prompt(const std::string& session, const std::string& text, const json& extra = json::object()) {
    return AgentWorld::prompt(session, kDoc, text, extra);
  }

  std::vector<json> stream(const std::string& session) { return h_.app().session_stream(session); }

  // The stand-in's log: a start entry per process ({argv, cwd, env}), then an entry
  // per line it received ({line}). A last entry still being written is left out.
  std::vector<json> log() const {
    std::vector<json> entries;
    std::ifstream in(config_ / "fixture-log/pi.jsonl");
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line, nullptr, false);
      if (!entry.is_discarded()) entries.push_back(std::move(entry));
    }
    return entries;
  }
  std::vector<json> starts() const {
    std::vector<json> out;
    for (const json& e : log()) {
      if (e.contains("argv")) out.push_back(e);
    }
    return out;
  }
  std::vector<json> received() const {
    std::vector<json> out;
    for (const json& e : log()) {
      if (e.contains("line")) out.push_back(json::parse(e["line"].get<std::string>()));
    }
    return out;
  }

  std::size_t slot_count() { return quillo_test::agent_state(h_.agent_runtime())->pi_slots.size(); }
  pid_t slot_pid(const std::string& key) {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    auto it = s->pi_slots.find(key);
    return it == s->pi_slots.end() ? -1 : it->second.engine->pid();
  }
  bool holds_turn(const std::string& session) { return quillo_test::agent_state(h_.agent_runtime())->turn_locks.count(session) > 0; }
  // The socket files left in the socket folder.
  std::size_t sockets() const { return quillo_test::socket_files(config_ / "run"); }
};

std::string arg_after(const json& start, const std::string& flag) {
  const auto& argv = start["argv"];
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == flag) return argv[i + 1];
  }
  return "";
}

bool has_arg(const json& start, const std::string& flag) {
  for (const auto& a : start["argv"]) {
    if (a == flag) return true;
  }
  return false;
}

TEST_F(PiPrompt, ARequestRunsInItsOwnProcessAndEndsWithIt) {
  Result r = h_.dispatch("agent_prompt", {{"session_id", "s1"}, {"prompt", "Hello."}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto events = stream("s1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "text");
  EXPECT_EQ(events[0]["data"], "Hello.");
  EXPECT_EQ(events[1]["kind"], "done");
  // When "done" went out the slot was stopped and its socket removed.
  EXPECT_EQ(slot_count(), 0u);
  EXPECT_EQ(sockets(), 0u);

  auto started = starts();
  ASSERT_EQ(started.size(), 1u);
  const json& env = started[0]["env"];
  EXPECT_EQ(env["QUILLO_BRAND_LOOM_ENABLED"], "0");
  EXPECT_EQ(env["QUILLO_COMPANY_WORKFLOW_TOOLS"], "[]");
  EXPECT_EQ(env["OPENAI_API_KEY"], "sk-openai-test");
  EXPECT_EQ(env["PI_CODING_AGENT_DIR"], (config_ / "pi").string());
  EXPECT_EQ(env["QUILLO_EXTENSIONS_DIR"], (config_ / "addons/extensions").string());
  EXPECT_EQ(env["QUILLO_EXTENSIONS"], "[]");
  const std::string socket = env["QUILLO_TOOL_SOCKET"];
  EXPECT_EQ(fs::path(socket).parent_path(), config_ / "run");
  EXPECT_EQ(fs::path(socket).filename().string().rfind("tool-", 0), 0u);
  EXPECT_EQ(fs::status(config_ / "run").permissions(), fs::perms::owner_all);
  EXPECT_EQ(arg_after(started[0], "--model"), "openai/gpt-5.5");
  EXPECT_EQ(arg_after(started[0], "--extension"), (config_ / "quillo-tools.ts").string());
  EXPECT_TRUE(has_arg(started[0], "--no-session"));
  // The prompt of a request without a document.
  auto lines = received();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["type"], "new_session");
  EXPECT_EQ(lines[1]["message"].get<std::string>().rfind("No document is active.\n\n", 0), 0u);
}

TEST_F(PiPrompt, TheFramesConversationIsPreparedThenRestored) {
  const json conversation = {{"id", kConversationId}, {"history", "Earlier: we spoke of tables."}};
  ASSERT_TRUE(prompt("s1", "First.", {{"conversation", conversation}}).ok());
  auto first = stream("s1");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0]["kind"], "context_status");
  EXPECT_EQ(first[0]["data"], R"({"message":"Preparing this frame's conversation…","state":"restoring"})");
  EXPECT_EQ(first.back()["kind"], "done");
  EXPECT_FALSE(holds_turn("s1"));
  auto started = starts();
  ASSERT_EQ(started.size(), 1u);
  const fs::path session_file = arg_after(started[0], "--session");
  ASSERT_FALSE(session_file.empty());
  EXPECT_EQ(arg_after(started[0], "--session-dir"), session_file.parent_path().string());
  EXPECT_EQ(started[0]["cwd"], session_file.parent_path().string());
  auto lines = received();
  ASSERT_EQ(lines.size(), 2u);  // no new_session with a session file
  EXPECT_EQ(lines[0]["type"], "set_auto_compaction");
  const std::string bootstrapped = lines[1]["message"];
  EXPECT_NE(bootstrapped.find("Earlier: we spoke of tables."), std::string::npos);
  EXPECT_NE(bootstrapped.find("First."), std::string::npos);

  // The agent saved the conversation: the next turn restores it and sends the prompt alone.
  std::ofstream(session_file) << json{{"type", "session"}, {"version", 3}, {"id", kConversationId},
                                      {"cwd", session_file.parent_path().string()}}
                                         .dump()
                              << "\n";
  ASSERT_TRUE(prompt("s2", "Second.", {{"conversation", conversation}}).ok());
  auto second = stream("s2");
  EXPECT_EQ(second[0]["data"], R"({"message":"Restoring this frame's conversation…","state":"restoring"})");
  lines = received();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3]["message"], "The active document id is \"notes/a.md\".\n\n" +
                                     std::string(quillo_core::pi_rpc::kWorkingRules) + "\n\nSecond.");
}

TEST_F(PiPrompt, TheSameSessionReusesItsProcessAndAnotherReplacesIt) {
  ASSERT_TRUE(prompt("s1", "@hold").ok());
  const pid_t first = slot_pid(kDoc);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(prompt("s1", "@hold").ok());
  EXPECT_EQ(slot_pid(kDoc), first);
  EXPECT_EQ(starts().size(), 1u);

  ASSERT_TRUE(prompt("s2", "Other.").ok());
  EXPECT_EQ(stream("s2").back()["kind"], "done");
  EXPECT_TRUE(process_gone(first));
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_EQ(sockets(), 0u);
}

// Faults: each answers its text and leaves no slot, no socket file and no held turn.
TEST_F(PiPrompt, FaultsLeaveNothingBehind) {
  const json conversation = {{"id", kConversationId}, {"history", ""}};

  env_.set("QUILLO_PI_BIN", (config_ / "no-such-pi").string());
  Result r = prompt("s1", "Hello.", {{"conversation", conversation}});
  EXPECT_EQ(r.error_text().rfind("failed to spawn sidecar: ", 0), 0u) << r.error_text();
  EXPECT_EQ(slot_count(), 0u);
  EXPECT_EQ(sockets(), 0u);
  EXPECT_FALSE(holds_turn("s1"));

  // The session is refused after the process started: it is stopped again.
  env_.set("QUILLO_PI_BIN", (kResources / "pi-dist/pi").string());
  scenario({{"acks", {json::array({{{"type", "response"}, {"command", "new_session"}, {"id", "$ID"},
                                    {"success", false}, {"error", "no room"}}})}}});
  r = prompt("s2", "Hello.");
  EXPECT_EQ(r.error_text(), "pi refused a new session: no room");
  EXPECT_EQ(slot_count(), 0u);
  EXPECT_EQ(sockets(), 0u);
  ASSERT_EQ(starts().size(), 1u);

  // No resource folder is recorded in this program: nothing is staged.
  env_.unset("QUILLO_PI_BIN");
  EXPECT_EQ(prompt("s3", "Hello.", {{"conversation", conversation}}).error_text(), kPiNotFound);
  EXPECT_FALSE(holds_turn("s3"));
}

TEST_F(PiPrompt, ACancelBeforeThePromptRefusesItOnce) {
  ASSERT_TRUE(h_.dispatch("agent_cancel", {{"session_id", "s1"}}).ok());
  EXPECT_EQ(prompt("s1", "Hello.").error_text(), kStoppedBeforeStart);
  EXPECT_TRUE(starts().empty());
  ASSERT_TRUE(prompt("s1", "Hello.").ok());
  EXPECT_EQ(stream("s1").back()["kind"], "done");
}

// A stand-in agent in `dir` that marks its start ("started"), then reads nothing until
// the test lets it go (the file "go", or 30 s), then runs as the stand-in does.
fs::path held_agent(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path program = dir / "pi";
  std::ofstream(program) << "#!/usr/bin/node\n"
                            "const fs = require('fs'); const path = require('path');\n"
                            "const dir = " << json(dir.string()).dump() << ";\n"
                            "fs.writeFileSync(path.join(dir, 'started'), '');\n"
                            "const deadline = Date.now() + 30000;\n"
                            "(function wait() {\n"
                            "  if (fs.existsSync(path.join(dir, 'go')) || Date.now() > deadline) require("
                         << json((kResources / "pi-dist/pi").string()).dump() << ");\n"
                            "  else setTimeout(wait, 20);\n"
                            "})();\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// A save does not wait for a coding agent being started: the stand-in holds back its
// session's acknowledgement, and the save of a document finishes meanwhile. A cancel
// that comes meanwhile still reaches the request once its prompt is written.
TEST_F(PiPrompt, ASaveFinishesAndACancelLandsWhileTheAgentIsStillStarting) {
  const fs::path dir = scratch_.path() / "held-agent";
  env_.set("QUILLO_PI_BIN", held_agent(dir).string());
  std::atomic<bool> returned{false};
  Result prompted;
  std::thread sender([&] {
    prompted = prompt("held", "@hold");
    returned = true;
  });
  const bool started = quillo_test::eventually([&] { return fs::exists(dir / "started"); });
  Result saved = h_.dispatch("write_doc", {{"id", "notes/b.md"}, {"raw", "# B\n"}});
  Result cancelled = h_.dispatch("agent_cancel", {{"session_id", "held"}});
  const bool agent_still_holding = !returned.load();
  std::ofstream(dir / "go").close();
  sender.join();

  ASSERT_TRUE(started);
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_TRUE(agent_still_holding);
  ASSERT_TRUE(prompted.ok()) << prompted.error();
  // The agent read an abort after the prompt, so the held reply ended.
  EXPECT_TRUE(quillo_test::eventually([&] {
    const auto lines = received();
    bool prompt_seen = false;
    for (const json& line : lines) {
      if (line["type"] == "prompt") prompt_seen = true;
      if (prompt_seen && line["type"] == "abort") return true;
    }
    return false;
  }));
  EXPECT_EQ(quillo_test::agent_state(h_.agent_runtime())->session_cancels.count("held"), 0u);
  EXPECT_EQ(h_.dispatch("read_doc", {{"id", "notes/b.md"}}).value()["raw"], "# B\n");
}

TEST_F(PiPrompt, ACancelDuringAHeldTurnStopsItsProcessAndFreesTheTurn) {
  const json conversation = {{"id", kConversationId}, {"history", ""}};
  ASSERT_TRUE(prompt("s1", "@hold", {{"conversation", conversation}}).ok());
  const pid_t pid = slot_pid(kDoc);
  ASSERT_TRUE(holds_turn("s1"));
  // The agent holds the reply once it has read the prompt.
  ASSERT_TRUE(quillo_test::eventually([&] {
    const auto lines = received();
    return !lines.empty() && lines.back()["type"] == "prompt";
  }));

  Result r = h_.dispatch("agent_cancel", {{"session_id", "s1"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), nullptr);
  // All of it before the command answered.
  EXPECT_EQ(slot_count(), 0u);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(holds_turn("s1"));
  EXPECT_EQ(sockets(), 0u);
  const auto lines = received();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["type"], "abort");

  // A second cancel finds nothing more to do.
  ASSERT_TRUE(h_.dispatch("agent_cancel", {{"session_id", "s1"}}).ok());
  EXPECT_EQ(quillo_test::agent_state(h_.agent_runtime())->session_cancels.count("s1"), 1u);
  // Nothing of the cancelled turn was relayed: no end, no exit error.
  for (const auto& e : h_.app().events("agent:stream")) {
    EXPECT_NE(e.payload["kind"], "done");
    EXPECT_NE(e.payload["kind"], "error");
  }
}

TEST_F(PiPrompt, AnAbortedTurnWithoutAConversationKeepsItsProcess) {
  ASSERT_TRUE(prompt("s1", "@hold").ok());
  const pid_t pid = slot_pid(kDoc);
  ASSERT_TRUE(h_.dispatch("agent_cancel", {{"session_id", "s1"}}).ok());
  EXPECT_EQ(slot_pid(kDoc), pid);
  EXPECT_FALSE(process_gone(pid));
}

TEST_F(PiPrompt, ACancelReachesEveryLiveHostAndTakesOutAnExitedOne) {
  ASSERT_TRUE(ensure_sidecar(h_.services()));
  {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    s->host_slots[kGoogleHostSlot] = std::move(s->host_slots[kAccountHostSlot]);
  }
  ASSERT_TRUE(ensure_sidecar(h_.services()));
  auto exited = quillo_test::agent_state(h_.agent_runtime())->host_slots[kGoogleHostSlot];
  ASSERT_EQ(::kill(exited->pid(), SIGKILL), 0);
  while (!process_gone(exited->pid())) std::this_thread::yield();
  exited.reset();

  ASSERT_TRUE(h_.dispatch("agent_cancel", json::object()).ok());
  {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    EXPECT_EQ(s->session_cancels.count(""), 1u);
    EXPECT_TRUE(s->host_slots[kAccountHostSlot]);
    EXPECT_FALSE(s->host_slots[kGoogleHostSlot]);
  }

  // The live host got "agent.cancel" for the empty session: the stand-in ends it.
  auto ended = stream("");
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back()["kind"], "error");
  EXPECT_EQ(ended.back()["data"], "cancelled");
}

}  // namespace

// The coding-agent engine and the model catalog against the stand-in agent of
// tests/fixtures/resources/pi-dist: what the agent is started with, the session
// acknowledgements, abort, and the catalog's answers.
#include <gtest/gtest.h>

#include <fstream>

#include "core/pi_rpc/pi_rpc.h"
#include "core/util/json.h"
#include "tests/support/stream_events.h"
#include "tests/support/temp_dir.h"

using quillo_core::pi_rpc::ModelInfo;
using quillo_core::pi_rpc::PiConfig;
using quillo_core::pi_rpc::PiEngine;
using quillo_core::pi_rpc::SidecarError;
using quillo_core::rpc::StreamEvent;
using quillo_core::util::json;
namespace fs = std::filesystem;
namespace pi = quillo_core::pi_rpc;

namespace {

const fs::path kStandIn = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources/pi-dist/pi";

// Each test talks to a real child process, whose settings, scenario and log lie in its own
// temporary folder. A test writes the scenario first, then calls start(), sends prompts and reads
// the relayed events; only after that does it look at the log, because an event shows that the
// agent has already got the lines before it.
class PiEngineTest : public testing::Test {
 protected:
  // The engine is null when a test never started one or when the spawn threw. A test may already
  // have shut it down, so shutdown() has to bear being called again.
  void TearDown() override {
    if (engine_) engine_->shutdown();
  }

  // The temporary stream is closed at the end of the statement, so the file is complete on return.
  // A later call truncates it, which lets one test go through several scenarios.
  void scenario(const json& value) { std::ofstream(cfg_ / "pi-scenario.json") << value.dump(); }

  PiConfig config() const {
    PiConfig c;
    c.program = kStandIn;
    c.agent_dir = cfg_ / "pi";
    c.provider = "openai";
    c.model = "gpt-5.5";
    c.extension = cfg_ / "ext.ts";
    c.tool_socket = cfg_ / "tools.sock";
    c.system_prompt = std::string(pi::kSystemPrompt);
    // The repeated key and the telemetry value are deliberate clashes: the start test expects the
    // later entry of a duplicate to win, "second" over "first", and this list to win over what the
    // engine sets itself.
    c.extra_env = {{"QUILLO_TEST_KEY", "first"}, {"QUILLO_TEST_KEY", "second"}, {"PI_TELEMETRY", "9"}};
    return c;
  }

  // The receiver is stored before the spawn, and engine_ is assigned only if the spawn returns.
  // After a throw engine_ stays null and TearDown has nothing to stop.
  void start(PiConfig c, pi::PiLimits limits = {}) {
    auto [sender, receiver] = quillo_core::rpc::stream_channel();
    receiver_.emplace(std::move(receiver));
    engine_ = PiEngine::spawn(std::move(c), std::move(sender), limits);
  }

  StreamEvent next_event() { return quillo_test::next_stream_event(*receiver_); }

  // The stand-in's log: its start entry, then one entry per line it received.
  std::vector<json> log() const {
    std::vector<json> entries;
    std::ifstream in(cfg_ / "fixture-log/pi.jsonl");
    // A half-written line would make the parse throw, so call this only once the expected lines
    // are known to be complete. A log that does not exist yet gives an empty list.
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
  }
  std::vector<std::string> received_types() const {
    std::vector<std::string> types;
    for (const auto& entry : log()) {
      // The received line is stored as a string that itself holds JSON, hence the second parse.
      // The start entry has no "line" and is passed over.
      if (entry.contains("line")) types.push_back(json::parse(entry["line"].get<std::string>())["type"]);
    }
    return types;
  }

  // Gives the error's text, or an empty string when the prompt was accepted. Other exception types
  // pass through and fail the test.
  std::string prompt_error(const std::string& session) {
    try {
      engine_->prompt(session, "hello", std::nullopt);
    } catch (const SidecarError& e) {
      return e.what();
    }
    return "";
  }

  // Members are destroyed in reverse order, so the folder outlives both the engine and the
  // receiver.
  quillo_test::TempDir cfg_;
  std::optional<quillo_core::rpc::StreamReceiver> receiver_;
  std::shared_ptr<PiEngine> engine_;
};

TEST_F(PiEngineTest, StartsWithItsCommandLineEnvironmentAndSessionFolder) {
  fs::create_directories(cfg_ / "vault/gen");
  PiConfig c = config();
  c.session_file = cfg_ / "vault/gen/session.jsonl";
  // Taken from the same configuration that is started, so the comparison below checks that the
  // process got this list unchanged, not what the list should contain.
  const std::vector<std::string> arguments = pi::spawn_arguments(c);
  start(c);
  EXPECT_TRUE(engine_->has_session_file());
  engine_->prompt("s1", "hello", std::string("doc-1"));
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "text", "hello"}));
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "done", ""}));

  auto entries = log();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0]["argv"].get<std::vector<std::string>>(), arguments);
  EXPECT_EQ(entries[0]["cwd"], (cfg_ / "vault/gen").string());
  const json& env = entries[0]["env"];
  EXPECT_EQ(env["PI_CODING_AGENT_DIR"], (cfg_ / "pi").string());
  EXPECT_EQ(env["PI_SKIP_VERSION_CHECK"], "1");
  EXPECT_EQ(env["PI_TELEMETRY"], "9");  // the extra environment comes last
  EXPECT_EQ(env["QUILLO_TOOL_SOCKET"], (cfg_ / "tools.sock").string());
  EXPECT_EQ(env["QUILLO_TEST_KEY"], "second");
  // config() gives no PATH, so finding it shows that the child also gets variables beyond the
  // configured ones.
  EXPECT_TRUE(env.contains("PATH"));
  // With a session file: no new session, auto-compaction before the prompt.
  EXPECT_EQ(received_types(), (std::vector<std::string>{"set_auto_compaction", "prompt"}));
  EXPECT_EQ(entries[1]["line"], R"({"enabled":true,"type":"set_auto_compaction"})");
  // The log keeps each line without its line end, while prompt_line() includes it.
  EXPECT_EQ(entries[2]["line"].get<std::string>() + "\n", pi::prompt_line("hello", std::string("doc-1")));

  // The pid is read while the process still runs. An exited child keeps its /proc entry until its
  // parent has waited for it, so the missing entry below proves that shutdown() also reaped it.
  const pid_t pid = engine_->pid();
  engine_->shutdown();
  EXPECT_FALSE(engine_->is_alive());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  // The reader ended without a current session: no exit error.
  EXPECT_FALSE(receiver_->receive_for(std::chrono::seconds(30)));
}

TEST_F(PiEngineTest, OpensAFreshSessionPerPromptAndDropsStaleAcknowledgements) {
  // The first new session is answered twice: the second, left over, would refuse the
  // next session if it were not discarded before it. The second session's wait skips
  // an acknowledgement of another id.
  scenario({{"acks",
             json::array({json::array({{{"type", "response"}, {"command", "new_session"}, {"id", "$ID"}, {"success", true}},
                                       {{"type", "response"}, {"command", "new_session"}, {"success", false},
                                        {"error", "stale"}}}),
                          json::array({{{"type", "response"}, {"command", "new_session"}, {"id", "other"},
                                        {"success", false}, {"error", "not yours"}},
                                       {{"type", "response"}, {"command", "new_session"}, {"id", "$ID"},
                                        {"success", true}}})})}});
  start(config());
  engine_->prompt("s1", "one", std::nullopt);
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "text", "one"}));
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "done", ""}));
  engine_->prompt("s2", "two", std::nullopt);
  EXPECT_EQ(next_event(), (StreamEvent{"s2", "text", "two"}));
  EXPECT_EQ(next_event(), (StreamEvent{"s2", "done", ""}));
  auto entries = log();
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries[0]["argv"][9], "--no-session");
  // Session ids count up from 1 within an engine. Entry 0 is the start and entry 2 the first
  // prompt, so the second new_session is entry 3.
  EXPECT_EQ(entries[1]["line"], R"({"id":"quillo-session-1","type":"new_session"})");
  EXPECT_EQ(entries[3]["line"], R"({"id":"quillo-session-2","type":"new_session"})");
  EXPECT_EQ(received_types(), (std::vector<std::string>{"new_session", "prompt", "new_session", "prompt"}));
}

TEST_F(PiEngineTest, FailedSessionsLeaveNoCurrentSession) {
  // One item answers each new_session in turn: a refusal with a reason, a refusal without one,
  // which gets the fallback text "provider error", and an exit instead of an answer.
  scenario({{"acks", json::array({json::array({{{"type", "response"}, {"command", "new_session"}, {"id", "$ID"},
                                                {"success", false}, {"error", "no model"}}}),
                                  json::array({{{"type", "response"}, {"command", "new_session"}, {"success", false}}}),
                                  "exit"})}});
  // The long wait keeps the third prompt from ending in a timeout, which has a different text from
  // the exit error expected there.
  start(config(), pi::PiLimits{.ack_wait = std::chrono::seconds(30)});
  EXPECT_EQ(prompt_error("s1"), "pi refused a new session: no model");
  EXPECT_EQ(prompt_error("s2"), "pi refused a new session: provider error");
  EXPECT_EQ(prompt_error("s3"), "the agent runtime exited before the prompt finished");
  EXPECT_EQ(received_types(), (std::vector<std::string>{"new_session", "new_session", "new_session"}));
  // No session was current when the process ended: no exit error.
  EXPECT_FALSE(receiver_->receive_for(std::chrono::seconds(30)));
}

TEST_F(PiEngineTest, AnUnansweredSessionTimesOut) {
  scenario({{"acks", json::array({"silent"})}});
  start(config(), pi::PiLimits{.ack_wait = std::chrono::milliseconds(300)});
  EXPECT_EQ(prompt_error("s1"), "pi did not acknowledge a new session");
}

TEST_F(PiEngineTest, AbortDropsTheRestOfTheSession) {
  start(config());
  // The held reply keeps s1 current, so the abort lands in the middle of a session.
  engine_->prompt("s1", "@hold", std::nullopt);
  engine_->abort();
  // The agent's answer after the abort reaches no one; the next prompt is relayed.
  engine_->prompt("s2", "next", std::nullopt);
  // Events come out in order, so anything still relayed for s1 would appear here in place of s2's
  // text.
  EXPECT_EQ(next_event(), (StreamEvent{"s2", "text", "next"}));
  EXPECT_EQ(next_event(), (StreamEvent{"s2", "done", ""}));
  EXPECT_EQ(received_types(), (std::vector<std::string>{"new_session", "prompt", "abort", "new_session", "prompt"}));
}

TEST_F(PiEngineTest, TheProcessEndingDuringAPromptEndsItOnce) {
  start(config());
  engine_->prompt("s1", "@exit", std::nullopt);
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "error", "the agent runtime exited before the prompt finished"}));
  // The exit is reported once, as the error of the running prompt; a second event for the same end
  // would be caught here.
  EXPECT_FALSE(receiver_->receive_for(std::chrono::seconds(30)));
}

TEST_F(PiEngineTest, ShutdownKillsAnAgentThatKeepsRunning) {
  scenario({{"keep_running", true}});
  start(config(), pi::PiLimits{.shutdown_wait = std::chrono::milliseconds(200), .shutdown_poll = std::chrono::milliseconds(10)});
  // A full exchange first makes sure the agent is up and idle, so the shutdown meets a running
  // process, not one still starting.
  engine_->prompt("s1", "one", std::nullopt);
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "text", "one"}));
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "done", ""}));
  const pid_t pid = engine_->pid();
  engine_->shutdown();
  EXPECT_FALSE(engine_->is_alive());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  // Repeating the shutdown after the process is gone must do no harm; TearDown relies on the same.
  engine_->shutdown();
}

TEST_F(PiEngineTest, ASpawnFailureNamesTheSystemError) {
  PiConfig c = config();
  c.program = cfg_ / "missing/pi";
  try {
    start(c);
    FAIL() << "started";
  } catch (const SidecarError& e) {
    EXPECT_EQ(e.kind(), SidecarError::Kind::Spawn);
    EXPECT_STREQ(e.what(), "failed to spawn sidecar: No such file or directory");
  }
}

// Derives from the engine fixture for its folder, scenario and log. No engine is started here:
// list_models() runs a process of its own for each call.
class PiCatalogTest : public PiEngineTest {
 protected:
  std::vector<ModelInfo> models(const std::string& provider,
                                std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    return pi::list_models(kStandIn, cfg_ / "pi", {{"OPENAI_API_KEY", "k"}}, provider, wait);
  }
  std::string failure(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    try {
      models("openai", wait);
    } catch (const SidecarError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(PiCatalogTest, KeepsTheRequestedProvidersModels) {
  // Eight entries go in and three come out. The first id is trimmed, the wide space U+3000
  // included, to "gpt-a", so the later "gpt-a" is a duplicate and the first one stays. "gpt-b" has
  // no name and takes its id, while the empty name of "gpt-c" is kept. Windows of -5 and 1.5
  // become 0. Blank and non-string ids are dropped, and so is "OpenAI", since the provider must
  // match in case.
  scenario({{"catalog",
             {{"success", true},
              {"data",
               {{"models", json::array({
                               {{"provider", "openai"}, {"id", " gpt-a\u3000"}, {"name", "GPT A"}, {"contextWindow", 400000}},
                               {{"provider", "anthropic"}, {"id", "claude"}, {"name", "Claude"}},
                               {{"provider", "openai"}, {"id", "gpt-a"}, {"name", "second"}},
                               {{"provider", "openai"}, {"id", "gpt-b"}, {"contextWindow", -5}},
                               {{"provider", "openai"}, {"id", "gpt-c"}, {"name", ""}, {"contextWindow", 1.5}},
                               {{"provider", "openai"}, {"id", "  "}},
                               {{"provider", "openai"}, {"id", 3}},
                               {{"provider", "OpenAI"}, {"id", "gpt-d"}},
                           })}}}}}});
  EXPECT_EQ(models("openai"), (std::vector<ModelInfo>{{"gpt-a", "GPT A", 400000}, {"gpt-b", "gpt-b", 0}, {"gpt-c", "", 0}}));
  // Read before the second models() call, which starts another process and adds to the same log.
  auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["argv"].size(), 10u);
  EXPECT_EQ(entries[0]["argv"][9], "--no-session");
  EXPECT_EQ(entries[0]["env"]["OPENAI_API_KEY"], "k");
  EXPECT_EQ(entries[1]["line"], R"({"type":"get_available_models"})");
  // A provider without models gives an empty list, not an error.
  EXPECT_TRUE(models("google").empty());
}

TEST_F(PiCatalogTest, FailsWithoutAUsableAnswer) {
  scenario({{"catalog", {{"success", false}, {"error", "no key"}}}});
  EXPECT_EQ(failure(), pi::kCatalogFailed);
  // A successful answer whose "models" is not an array counts as a failure too, with the same text
  // as a refusal.
  scenario({{"catalog", {{"success", true}, {"data", {{"models", "none"}}}}}});
  EXPECT_EQ(failure(), pi::kCatalogFailed);
  scenario({{"catalog", "close"}});
  EXPECT_EQ(failure(), "sidecar process is not running");
  scenario({{"catalog", "silent"}});
  EXPECT_EQ(failure(std::chrono::milliseconds(300)), "pi did not answer get_available_models within 10s");
  try {
    pi::list_models(cfg_ / "missing", cfg_ / "pi", {}, "openai");
    ADD_FAILURE() << "started";
  } catch (const SidecarError& e) {
    EXPECT_EQ(e.kind(), SidecarError::Kind::Spawn);
  }
}

}  // namespace

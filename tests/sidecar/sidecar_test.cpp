// The agent host handle against the host stand-in of tests/fixtures/resources: the
// request lines, the grants and in-flight sessions, the tool calls answered on the
// host's input, the end of its output and its shutdown.
#include "core/sidecar/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <set>

#include "core/rpc/dispatcher.h"
#include "core/search/search.h"
#include "core/util/env.h"
#include "core/vault/vault.h"
#include "tests/support/processes.h"
#include "tests/support/stream_events.h"
#include "tests/support/temp_dir.h"

using quillo_core::rpc::StreamEvent;
using quillo_core::sidecar::Sidecar;
using quillo_core::sidecar::SidecarConfig;
using quillo_core::sidecar::SidecarError;
using quillo_core::util::json;
namespace fs = std::filesystem;

namespace {

const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";

using quillo_test::process_gone;

// Holds both ends of one stream channel. The receiver closes only after the test object, the
// dispatcher and the host have all let go of their senders, so a test that wants the end of the
// stream drops them in turn: start() drops sender_, the test resets its host, and rest_of_events()
// drops dispatcher_.
class SidecarTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(vault_ / "notes");
    auto vault = quillo_core::vault::Vault::open(vault_.path());
    auto index = quillo_core::search::SearchIndex::build(vault);
    auto [sender, receiver] = quillo_core::rpc::stream_channel();
    receiver_.emplace(std::move(receiver));
    // The dispatcher takes a copy of the sender here; the original is moved into sender_ only
    // afterwards.
    dispatcher_ = std::make_shared<quillo_core::rpc::Dispatcher>(
        quillo_core::documents::make_vault(std::move(vault), std::move(index)), sender);
    sender_.emplace(std::move(sender));
  }

  // A working configuration. Tests that need a limit or a wrong program change their own copy
  // before they pass it to start().
  SidecarConfig config() const {
    SidecarConfig c;
    c.program = kResources / "bun/bun";
    c.arguments = {"run", (kResources / "sidecar/src/main.ts").string()};
    c.removed_variables.assign(quillo_core::sidecar::kCredentialVariables.begin(),
                               quillo_core::sidecar::kCredentialVariables.end());
    c.added_variables = {{"CLAUDE_CONFIG_DIR", (cfg_ / "claude").string()}, {"QUILLO_TEST_ADDED", "yes"}};
    c.working_folder = cfg_.path();
    return c;
  }

  // Works once per test, because it uses sender_ and then empties it. When spawn throws, the reset
  // is not reached and the exception goes on to the test.
  std::shared_ptr<Sidecar> start(const SidecarConfig& c) {
    auto host = Sidecar::spawn(c, dispatcher_, *sender_);
    sender_.reset();  // the channel ends with the host's reader (and the dispatcher)
    return host;
  }

  StreamEvent next_event() { return quillo_test::next_stream_event(*receiver_); }

  // Every event until the reader ends (the caller has let go of its handles).
  std::vector<StreamEvent> rest_of_events() {
    // A host handle the test still holds would keep the channel open, and the loop below would
    // then end on its 30 second wait.
    dispatcher_.reset();
    std::vector<StreamEvent> events;
    while (auto event = receiver_->receive_for(std::chrono::seconds(30))) events.push_back(*event);
    // An empty result from receive_for can mean a timeout or a closed channel; this check tells
    // the two apart.
    EXPECT_TRUE(receiver_->closed());
    return events;
  }

  // The stand-in's log: its start, then each line it received.
  std::vector<json> log() const {
    std::ifstream in(cfg_ / "fixture-log/main.jsonl");
    std::vector<json> entries;
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
  }
  std::vector<json> received() const {
    std::vector<json> lines;
    for (const auto& entry : log()) {
      // The logged "line" is the request's raw text kept as a JSON string, so it is parsed a
      // second time. The start entry has no "line" and is skipped.
      if (entry.contains("line")) lines.push_back(json::parse(entry["line"].get<std::string>()));
    }
    return lines;
  }

  // Members are destroyed from the last to the first, so the channel ends and the dispatcher go
  // before the two folders they work with.
  quillo_test::TempDir vault_;
  quillo_test::TempDir cfg_;
  std::shared_ptr<quillo_core::rpc::Dispatcher> dispatcher_;
  std::optional<quillo_core::rpc::StreamSender> sender_;
  std::optional<quillo_core::rpc::StreamReceiver> receiver_;
};

TEST_F(SidecarTest, SendsNumberedRequestsAndEndsSessionsOnTheirLastEvent) {
  quillo_core::util::ScopedEnv env;
  // Set before the spawn, so that the host could inherit both. The start entry must later show the
  // second and lack the first.
  env.set("ANTHROPIC_API_KEY", "users-own-key").set("QUILLO_TEST_INHERITED", "kept");
  auto host = start(config());

  // The session is registered as s1, but the params bring their own session_id, and that one is
  // sent. The two differ on purpose, which shows which of them each step uses. The reference paths
  // are sent as given, while the grants keep only the strings: a.md and b.md, without the 7.
  host->prompt_with("s1", "hello", std::nullopt,
                    json{{"session_id", "from-params"}, {"reference_paths", json::array({"a.md", 7, "b.md"})},
                         {"brand_loom_scope", nullptr}});
  EXPECT_EQ(host->in_flight(), std::vector<std::string>{"s1"});
  EXPECT_EQ(next_event(), (StreamEvent{"from-params", "text_delta", "hello"}));
  EXPECT_EQ(next_event(), (StreamEvent{"from-params", "done", ""}));

  // The host ended "from-params", not "s1": s1 stays in flight with its grants.
  EXPECT_EQ(host->in_flight(), std::vector<std::string>{"s1"});
  // ASSERT, because the next lines dereference the grants.
  ASSERT_TRUE(dispatcher_->session_grants("s1"));
  EXPECT_EQ(dispatcher_->session_grants("s1")->references, (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_FALSE(dispatcher_->session_grants("s1")->brand_loom);

  // When cancel returns, the registration and the grants are already gone. The "cancelled" event
  // is sent on the channel, and the log below shows that the host gets an agent.cancel line as
  // well.
  host->cancel("s1");
  EXPECT_TRUE(host->in_flight().empty());
  EXPECT_FALSE(dispatcher_->session_grants("s1"));
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "error", "cancelled"}));

  // A scope that is not one: nothing granted, registered or sent.
  try {
    // The scope is checked before anything else takes effect. The refused prompt does not even use
    // up a request number, as the ids in the log run on without a gap.
    host->prompt_with("s2", "x", "doc", json{{"brand_loom_scope", 5}});
    FAIL() << "a number is no scope";
  } catch (const SidecarError& e) {
    EXPECT_STREQ(e.what(), "Invalid Brand Loom request scope");
  }
  EXPECT_FALSE(dispatcher_->session_grants("s2"));
  EXPECT_TRUE(host->in_flight().empty());

  // A session the host ends itself: its grants are gone before its last event arrives.
  host->prompt_with("s3", "again", "doc-3", json{{"reference_paths", "not a list"}});
  // Reference paths that are not a list do not stop the prompt, unlike a scope of the wrong type.
  EXPECT_EQ(next_event().kind, "text_delta");
  EXPECT_EQ(next_event(), (StreamEvent{"s3", "done", ""}));
  EXPECT_FALSE(dispatcher_->session_grants("s3"));
  EXPECT_TRUE(host->in_flight().empty());

  auto lines = received();
  // Three lines for four prompt and cancel calls: the prompt of s1, its cancel and the prompt of
  // s3. The refused s2 left none.
  ASSERT_EQ(lines.size(), 3u);
  // A missing document id is sent as an explicit null, not left out.
  EXPECT_EQ(lines[0], (json{{"id", 1000000},
                            {"jsonrpc", "2.0"},
                            {"method", "agent.prompt"},
                            {"params",
                             {{"brand_loom_scope", nullptr},
                              {"doc_id", nullptr},
                              {"prompt", "hello"},
                              {"reference_paths", json::array({"a.md", 7, "b.md"})},
                              {"session_id", "from-params"}}}}));
  EXPECT_EQ(lines[1], (json{{"id", 1000001}, {"jsonrpc", "2.0"}, {"method", "agent.cancel"},
                            {"params", {{"session_id", "s1"}}}}));
  EXPECT_EQ(lines[2]["id"], 1000002);
  EXPECT_EQ(lines[2]["params"]["doc_id"], "doc-3");

  // What the host was started with.
  json start_entry = log().front();
  // The process reports its folder with symbolic links resolved, and a temporary folder may lie
  // behind one, so the expected path is resolved too.
  EXPECT_EQ(start_entry["cwd"], fs::canonical(cfg_.path()).string());
  // The configuration passes "run" and the script; the logged arguments hold only the script.
  EXPECT_EQ(start_entry["argv"], json::array({(kResources / "sidecar/src/main.ts").string()}));
  EXPECT_EQ(start_entry["env"]["QUILLO_TEST_ADDED"], "yes");
  EXPECT_EQ(start_entry["env"]["QUILLO_TEST_INHERITED"], "kept");
  EXPECT_FALSE(start_entry["env"].contains("ANTHROPIC_API_KEY"));

  // Taken while the host runs, so that the process can still be looked up after the shutdown.
  const pid_t pid = host->pid();
  EXPECT_TRUE(host->is_alive());
  host->shutdown();
  EXPECT_FALSE(host->is_alive());
  EXPECT_TRUE(process_gone(pid));
  // After the shutdown a call throws instead of waiting for an answer.
  EXPECT_THROW(host->call("agent.cancel", json::object()), SidecarError);
  host.reset();
  // Both s1 and s3 had ended before the shutdown, so the end of the output reports no session.
  EXPECT_TRUE(rest_of_events().empty());
}

TEST_F(SidecarTest, AnswersTheHostsToolCallsOnItsInput) {
  auto host = start(config());
  host->prompt_with("s1", "@call tool.list_vault {}", std::nullopt, json::object());
  StreamEvent answer = next_event();
  EXPECT_EQ(answer.kind, "text");
  json reply = json::parse(answer.data);
  // The reply bears the id the host chose, a string here, and not one of the numbers from 1000000
  // up that mark requests to the host.
  EXPECT_EQ(reply["id"], "host-1");
  EXPECT_TRUE(reply.contains("result")) << answer.data;
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "done", ""}));
  host->shutdown();
}

TEST_F(SidecarTest, AHostThatExitsEndsEverySessionStillInFlight) {
  auto host = start(config());
  host->prompt_with("s1", "@silent", std::nullopt, json::object());
  host->prompt_with("s2", "@silent", std::nullopt, json::object());
  host->prompt_with("s3", "@silent", std::nullopt, json::object());
  // A cancelled session has had its final event, so the host's exit must not end it a second time;
  // s3 is missing from the map below.
  host->cancel("s3");
  EXPECT_EQ(next_event(), (StreamEvent{"s3", "error", "cancelled"}));
  host->prompt_with("s4", "@exit 0", std::nullopt, json::object());
  host.reset();  // dropping the handle kills nothing: the host ends by itself

  // Counts per session, since the order in which the sessions end is left open. A session ended
  // twice would show as 2.
  std::map<std::string, int> ended;
  for (const auto& event : rest_of_events()) {
    EXPECT_EQ(event.kind, "error");
    EXPECT_EQ(event.data, quillo_core::sidecar::kExitedEarly);
    ++ended[event.session_id];
  }
  EXPECT_EQ(ended, (std::map<std::string, int>{{"s1", 1}, {"s2", 1}, {"s4", 1}}));
}

TEST_F(SidecarTest, ShutdownKillsAHostThatIgnoresItsClosedInputWithItsGroup) {
  auto host = start(config());
  host->prompt_with("s1", "@ignore-eof", std::nullopt, json::object());
  StreamEvent started = next_event();
  ASSERT_EQ(started.kind, "text");
  const pid_t child = std::stoi(started.data);
  const pid_t pid = host->pid();
  EXPECT_FALSE(process_gone(child));
  host->shutdown();
  // The host must be gone as soon as shutdown returns. Its child is not a child of this process,
  // so the next line allows it some time to end.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(quillo_test::process_ends(child));
  EXPECT_FALSE(dispatcher_->session_grants("s1"));
  host.reset();
  // The session was still in flight when the output ended.
  EXPECT_EQ(rest_of_events(), (std::vector<StreamEvent>{{"s1", "error", quillo_core::sidecar::kExitedEarly}}));
}

TEST_F(SidecarTest, AHostThatStopsReadingGivesAWriteErrorWithinTheBound) {
  SidecarConfig c = config();
  // Keeps the test short: the blocked write below may last only this long.
  c.input_limit = std::chrono::milliseconds(200);
  auto host = start(c);
  host->prompt_with("s1", "@stop-reading", std::nullopt, json::object());
  try {
    // 4 << 20 is 4,194,304 bytes, far more than a pipe buffers, so the write cannot finish while
    // nobody reads.
    host->prompt_with("s2", std::string(4 << 20, 'x'), std::nullopt, json{{"reference_paths", {"a.md"}}});
    FAIL() << "the host takes nothing";
  } catch (const SidecarError& e) {
    EXPECT_STREQ(e.what(), quillo_core::sidecar::kStoppedReading);
  }
  // The failed prompt is taken back, both registration and grants, while s1 keeps its place
  // because the host still runs.
  EXPECT_EQ(host->in_flight(), std::vector<std::string>{"s1"});
  EXPECT_FALSE(dispatcher_->session_grants("s2"));
  host->shutdown();
}

TEST_F(SidecarTest, AWriteToAClosedInputFailsAndUnregistersThePrompt) {
  auto host = start(config());
  host->prompt_with("s1", "@close-stdin", std::nullopt, json::object());
  // Waits until the input is really closed. Without this the next prompt could still be written
  // and would not throw.
  EXPECT_EQ(next_event(), (StreamEvent{"s1", "text", "closed"}));
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
  // failure has to arrive as an exception instead.
  EXPECT_THROW(host->prompt_with("s2", "x", std::nullopt, json{{"reference_paths", {"a.md"}}}), SidecarError);
  EXPECT_EQ(host->in_flight(), std::vector<std::string>{"s1"});
  EXPECT_FALSE(dispatcher_->session_grants("s2"));
  host->shutdown();
}

TEST_F(SidecarTest, ALineThatIsNotUtf8IsAReadError) {
  auto host = start(config());
  host->prompt_with("s1", "@garbage", std::nullopt, json::object());
  host.reset();
  // The bad line brings no event of its own. The session is reported just as it is when the host
  // exits early.
  EXPECT_EQ(rest_of_events(), (std::vector<StreamEvent>{{"s1", "error", quillo_core::sidecar::kExitedEarly}}));
}

TEST_F(SidecarTest, AProgramThatCannotStartIsASpawnError) {
  SidecarConfig c = config();
  // Nothing was written to the fresh folder, so the path does not exist and the system's text for
  // that follows the prefix in the message.
  c.program = cfg_ / "no-bun";
  try {
    start(c);
    FAIL() << "nothing to start";
  } catch (const SidecarError& e) {
    EXPECT_EQ(e.kind(), SidecarError::Kind::Spawn);
    EXPECT_STREQ(e.what(), "failed to spawn sidecar: No such file or directory");
  }
}

}  // namespace

// Only the notifications the dispatcher relays end a session: a call named like an
// event, a non-final kind or a malformed event leaves the session in flight.
TEST(SidecarTerminalSession, OnlyARelayedLastEventEndsASession) {
  using quillo_core::sidecar::terminal_session;
  struct Case {
    const char* line;
    std::optional<std::string> ends;
  };
  // Each refused case misses one condition: "text" is not a last kind, id 3 makes the message a
  // request, session_id 7 is not a string, and the method is a tool's. The array [1,2] has no
  // members to look up and must give nothing rather than throw.
  const Case cases[] = {
      {R"({"method":"event.stream","params":{"session_id":"s1","kind":"done"}})", "s1"},
      {R"({"method":"event.stream","params":{"session_id":"s1","kind":"error"}})", "s1"},
      {R"({"method":"event.stream","params":{"session_id":"s1","kind":"text"}})", std::nullopt},
      {R"({"id":3,"method":"event.stream","params":{"session_id":"s1","kind":"done"}})", std::nullopt},
      {R"({"method":"event.stream","params":{"session_id":7,"kind":"done"}})", std::nullopt},
      {R"({"method":"tool.list_vault","params":{"session_id":"s1","kind":"done"}})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_session(json::parse(c.line)), c.ends) << c.line;
}

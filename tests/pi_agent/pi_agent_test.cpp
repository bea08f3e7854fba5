// The real coding agent from the staged resource folder, pointed at a fake OpenAI
// Responses API through its own models file: sessions, prompts, abort, a kill and the
// model catalog.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "core/pi_rpc/pi_rpc.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/fake_http.h"
#include "tests/support/staged.h"
#include "tests/support/stream_events.h"
#include "tests/support/temp_dir.h"

using quillo_core::pi_rpc::ModelInfo;
using quillo_core::pi_rpc::PiConfig;
using quillo_core::pi_rpc::PiEngine;
using quillo_core::rpc::StreamEvent;
using quillo_core::util::json;
using quillo_test::FakeResponse;
namespace fs = std::filesystem;
namespace pi = quillo_core::pi_rpc;

namespace {

using quillo_test::kStaged;
// The events are compared whole, so this must equal the engine's text exactly.
constexpr const char* kExited = "the agent runtime exited before the prompt finished";

// One answer of the Responses API streamed as server-sent events: a message of `text`.
FakeResponse responses_stream(const std::string& text) {
  // Counts up over the whole test program, so two answers in one conversation never share a
  // response or message id.
  static int next = 0;
  const std::string id = std::to_string(++next);
  const json message{{"type", "message"}, {"id", "msg_" + id}, {"role", "assistant"}, {"status", "completed"},
                     {"content", json::array({{{"type", "output_text"}, {"text", text}, {"annotations", json::array()}}})}};
  // The item is announced in progress and without content; the text follows in the delta, and the
  // finished item repeats it in full.
  json opened = message;
  opened["status"] = "in_progress";
  opened["content"] = json::array();
  const json events[] = {
      {{"type", "response.created"}, {"response", {{"id", "resp_" + id}, {"status", "in_progress"}}}},
      {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", opened}},
      {{"type", "response.content_part.added"}, {"item_id", "msg_" + id}, {"output_index", 0}, {"content_index", 0},
       {"part", {{"type", "output_text"}, {"text", ""}, {"annotations", json::array()}}}},
      {{"type", "response.output_text.delta"}, {"item_id", "msg_" + id}, {"output_index", 0}, {"content_index", 0},
       {"delta", text}},
      {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", message}},
      {{"type", "response.completed"},
       {"response",
        {{"id", "resp_" + id},
         {"status", "completed"},
         {"usage", {{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}}}}},
  };
  std::string body;
  // A blank line ends each server-sent event. The JSON is written on one line with line breaks
  // escaped, so a single data line is enough whatever the text holds.
  for (const auto& e : events) body += "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n";
  FakeResponse r = FakeResponse::text(200, body);
  r.content_type = "text/event-stream";
  return r;
}

// Runs the agent in a temporary home whose models file sends it to the fake server. A test scripts
// the server first, then calls start, prompts the engine and reads the events through
// session_events. TearDown stops the agent before the members are destroyed, so its folder and
// server outlast it.
class PiAgentTest : public testing::Test {
 protected:
  void SetUp() override {
    // The environment has to be ready before the agent starts, because a child process takes it
    // over at its launch.
    env_.set("HOME", home_.path().string());
    // Keys set on the machine that runs the tests must not reach the agent; the requests are
    // expected to carry the "test-key" of the models file.
    for (const char* name : quillo_core::sidecar::kCredentialVariables) env_.unset(name);
    fs::create_directories(agent_dir());
    auto provider = [&](const char* model, const char* name) {
      return json{{"baseUrl", server_.url("/v1")},
                  {"api", "openai-responses"},
                  {"apiKey", "test-key"},
                  {"models", json::array({{{"id", model}, {"name", name}, {"contextWindow", 128000}}})}};
    };
    // Both providers use the same server. The second is there so the catalog test can see that its
    // model is left out.
    std::ofstream(agent_dir() / "models.json")
        << json{{"providers", {{"fakeai", provider("fake-model", "Fake Model")},
                               {"otherai", provider("other-model", "Other")}}}}
               .dump();
    // With retries off a failed request isn't repeated, which keeps the request counts exact.
    std::ofstream(agent_dir() / "settings.json") << R"({"retry":{"enabled":false}})";
    // The tool extension Quillo passes; this one adds nothing.
    std::ofstream(home_ / "quillo-tools.ts") << "export default function () {}\n";
  }
  void TearDown() override {
    // The catalog test never starts an engine, so the pointer can be null. The kill test has
    // already shut its engine down, so shutdown must also work a second time.
    if (engine_) engine_->shutdown();
  }

  fs::path agent_dir() const { return home_ / "config/pi"; }

  // Leaves the session file unset, so a test that wants its conversation saved has to set one.
  PiConfig config() const {
    PiConfig c;
    c.program = kStaged / "pi-dist/pi";
    c.agent_dir = agent_dir();
    c.provider = "fakeai";
    c.model = "fake-model";
    c.extension = home_ / "quillo-tools.ts";
    c.tool_socket = home_ / "tools.sock";
    c.system_prompt = std::string(pi::kSystemPrompt);
    return c;
  }

  void start(PiConfig c) {
    // The engine gets the sending end and the fixture keeps the receiving end, so events can still
    // be read after the agent has died.
    auto [sender, receiver] = quillo_core::rpc::stream_channel();
    receiver_.emplace(std::move(receiver));
    // pi's start-up alone can take more than the product's 5 s on a busy machine.
    engine_ = PiEngine::spawn(std::move(c), std::move(sender), pi::PiLimits{.ack_wait = std::chrono::seconds(60)});
  }

  // The session's events up to its end, context status left out.
  std::vector<StreamEvent> session_events() {
    std::vector<StreamEvent> events;
    for (;;) {
      StreamEvent e = quillo_test::next_stream_event(*receiver_);
      if (e.kind == "context_status") continue;
      // The closing event is stored before the check, so callers can compare how the session
      // ended. An empty kind ends the loop too, so the comparison fails instead of the test
      // waiting forever.
      events.push_back(e);
      if (e.kind == "done" || e.kind == "error" || e.kind.empty()) return events;
    }
  }

  quillo_test::TempDir home_;
  quillo_core::util::ScopedEnv env_;
  quillo_test::FakeHttpServer server_;
  std::optional<quillo_core::rpc::StreamReceiver> receiver_;
  std::shared_ptr<PiEngine> engine_;
};

// The session files in a folder.
std::vector<fs::path> session_files(const fs::path& folder) {
  std::vector<fs::path> found;
  // The directory iterator throws on a folder that doesn't exist, so a missing one counts as
  // having no sessions.
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".jsonl") found.push_back(entry.path());
  }
  return found;
}

TEST_F(PiAgentTest, AnswersAPromptInAFreshSession) {
  server_.on("POST", "/v1/responses", {responses_stream("Hello from the fake.")});
  // Taken before the agent starts, so session files already lying in the working folder don't fail
  // the comparison below.
  const auto files_before = session_files(fs::current_path());
  start(config());
  engine_->prompt("s1", "Say hello.", std::string("doc-1"));
  EXPECT_EQ(session_events(), (std::vector<StreamEvent>{{"s1", "text", "Hello from the fake."}, {"s1", "done", ""}}));
  // The unsaved session stays out of Quillo's working folder.
  EXPECT_EQ(session_files(fs::current_path()), files_before);
  EXPECT_EQ(session_files(agent_dir() / "unsaved-sessions").size(), 1u);
  auto requests = server_.requests("/v1/responses");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer test-key");
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "fake-model");
  // The search runs on the raw body, where the prompt is a JSON string, so the quotes around the
  // id have a backslash in front of them.
  EXPECT_NE(requests[0].body.find("The active document id is \\\"doc-1\\\"."), std::string::npos);
  EXPECT_NE(requests[0].body.find("You are the writing agent inside a Markdown writer app."), std::string::npos);
}

TEST_F(PiAgentTest, KeepsTheConversationInItsSessionFile) {
  server_.on("POST", "/v1/responses", {responses_stream("First."), responses_stream("Second.")});
  const fs::path session = home_ / "vault/gen-1/session.jsonl";
  // The test creates the folder but not the file, so the session file found later was written by
  // the agent.
  fs::create_directories(session.parent_path());
  PiConfig c = config();
  c.session_file = session;
  start(c);
  engine_->prompt("s1", "One.", std::nullopt);
  // The first turn is read to its end before the next prompt, so its events can't mix with those
  // of s2.
  EXPECT_EQ(session_events().back(), (StreamEvent{"s1", "done", ""}));
  engine_->prompt("s2", "Two.", std::nullopt);
  EXPECT_EQ(session_events(), (std::vector<StreamEvent>{{"s2", "text", "Second."}, {"s2", "done", ""}}));
  ASSERT_TRUE(fs::exists(session));
  std::ifstream in(session);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("First."), std::string::npos);
  // The second request carried the first turn.
  auto requests = server_.requests("/v1/responses");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("First."), std::string::npos);
}

TEST_F(PiAgentTest, AnAbortedPromptEndsWithoutDone) {
  FakeResponse held = responses_stream("Too late.");
  // The delay is far longer than the test should need, so the first answer is still outstanding
  // when the abort comes.
  held.delay = std::chrono::seconds(60);
  server_.on("POST", "/v1/responses", {held, responses_stream("After.")});
  start(config());
  engine_->prompt("s1", "Wait.", std::nullopt);
  while (server_.request_count() == 0) std::this_thread::yield();
  // The loop above waits until the request has reached the server, so the abort hits a running
  // prompt and not one still being prepared.
  engine_->abort();
  engine_->prompt("s2", "Again.", std::nullopt);
  // Nothing of s1 comes: the first event after the abort is s2's.
  EXPECT_EQ(session_events(), (std::vector<StreamEvent>{{"s2", "text", "After."}, {"s2", "done", ""}}));
}

TEST_F(PiAgentTest, AKillDuringAPromptEndsItOnce) {
  FakeResponse held = responses_stream("Never.");
  held.delay = std::chrono::seconds(60);
  server_.on("POST", "/v1/responses", {held});
  start(config());
  engine_->prompt("s1", "Wait.", std::nullopt);
  while (server_.request_count() == 0) std::this_thread::yield();
  // SIGKILL can't be caught, so the agent has no chance to report anything itself. The error event
  // has to come from the engine noticing that the process is gone.
  ASSERT_EQ(::kill(engine_->pid(), SIGKILL), 0);
  EXPECT_EQ(session_events(), (std::vector<StreamEvent>{{"s1", "error", kExited}}));
  // The reader ended: its channel closes without another event.
  EXPECT_FALSE(receiver_->receive_for(std::chrono::seconds(30)));
  // Shutting down must also work when the process has already ended.
  engine_->shutdown();
  EXPECT_FALSE(engine_->is_alive());
}

TEST_F(PiAgentTest, ListsOnlyTheRequestedProvidersModels) {
  auto models = pi::list_models(kStaged / "pi-dist/pi", agent_dir(), {}, "fakeai", std::chrono::seconds(60));
  // The list holds the one model of "fakeai" with the name and context window from the models
  // file; "other-model" is filtered out.
  EXPECT_EQ(models, (std::vector<ModelInfo>{{"fake-model", "Fake Model", 128000}}));
  // Listing models must work without contacting the provider.
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace

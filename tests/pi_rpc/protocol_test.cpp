// The coding agent's protocol without a process: the command lines, the translation
// of its output lines and the reader over a pipe the test writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/pi_rpc/pi_rpc.h"

using quillo_core::pi_rpc::PiEvent;
using quillo_core::rpc::StreamEvent;
namespace pi = quillo_core::pi_rpc;

namespace {

// The command lines are compared whole, so the order of their keys and the newline that ends each
// command count.
TEST(PiProtocol, CommandLinesAndFixedTexts) {
  // Only the length of the system prompt is pinned: an edit that adds or drops a byte must change
  // this number too.
  EXPECT_EQ(pi::kSystemPrompt.size(), 646u);
  EXPECT_EQ(pi::new_session_line("quillo-session-1"), "{\"id\":\"quillo-session-1\",\"type\":\"new_session\"}\n");
  const std::string rules(pi::kWorkingRules);
  // The document id goes between the quotes as it is, so a"b is not escaped in the message. JSON
  // escaping comes later, when prompt_line writes the message as a string.
  EXPECT_EQ(pi::prompt_message("Do \"it\"", std::string("a\"b")),
            "The active document id is \"a\"b\".\n\n" + rules + "\n\nDo \"it\"");
  EXPECT_EQ(pi::prompt_message("x", std::nullopt), "No document is active.\n\n" + rules + "\n\nx");
  // Dumping the message turns its line breaks into escapes, so the command stays on one line and
  // its only raw newline is the last byte.
  EXPECT_EQ(pi::prompt_line("x", std::nullopt),
            "{\"message\":" + quillo_core::util::json(pi::prompt_message("x", std::nullopt)).dump() +
                ",\"type\":\"prompt\"}\n");
}

// Whole argument lists are compared, so order counts: the fixed switches, then the session part,
// then provider, model, extension and system prompt. Only the session part depends on
// session_file.
TEST(PiProtocol, ArgumentsWithAndWithoutASessionFile) {
  pi::PiConfig c;
  c.program = "/r/pi";
  c.provider = "openai";
  c.model = "gpt-5.5";
  c.extension = "/r/ext.ts";
  c.system_prompt = "sys";
  const std::vector<std::string> fixed = {"--mode",      "rpc",       "--no-builtin-tools",  "--no-extensions",
                                          "--no-skills", "--no-prompt-templates", "--no-themes",
                                          "--no-context-files", "--no-approve"};
  // The model is passed with its provider in front: "openai" and "gpt-5.5" become
  // "openai/gpt-5.5", although --provider is given as well.
  const std::vector<std::string> tail = {"--provider", "openai", "--model", "openai/gpt-5.5",
                                         "--extension", "/r/ext.ts", "--system-prompt", "sys"};
  // Copies the fixed switches on each call, so one expectation does not leak into the next.
  auto expected = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = fixed;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(pi::spawn_arguments(c), expected({"--no-session"}));
  // A session file replaces --no-session, and its parent directory is passed as --session-dir.
  c.session_file = "/v/gen/session.jsonl";
  EXPECT_EQ(pi::spawn_arguments(c), expected({"--session", "/v/gen/session.jsonl", "--session-dir", "/v/gen"}));
  // A bare file name has no parent directory, so --session-dir is left out rather than passed
  // empty.
  c.session_file = "session.jsonl";
  EXPECT_EQ(pi::spawn_arguments(c), expected({"--session", "session.jsonl"}));
}

// session_ack answers only for new_session responses. Success gives the id and no error; failure
// gives an error text.
TEST(PiProtocol, SessionAcknowledgements) {
  using Ack = pi::SessionAck;
  struct Case {
    const char* line;
    // Empty means the line is no acknowledgement at all, which differs from an Ack that carries an
    // error.
    std::optional<Ack> ack;
  };
  // Wrongly typed fields count as missing: in the third line the number 7 gives no id and the text
  // "true" is not success. Its empty error becomes "provider error", so a failure still has a
  // message.
  const Case cases[] = {
      {R"({"type":"response","command":"new_session","id":"quillo-session-1","success":true})",
       Ack{"quillo-session-1", std::nullopt}},
      {R"({"type":"response","command":"new_session","success":false,"error":"no key"})", Ack{std::nullopt, "no key"}},
      {R"({"type":"response","command":"new_session","id":7,"success":"true","error":""})",
       Ack{std::nullopt, "provider error"}},
      {R"({"type":"response","command":"prompt","success":true})", std::nullopt},
      {"new_session", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pi::session_ack(c.line), c.ack) << c.line;
}

// Each line gives at most one event. The data of a ContextStatus event is JSON compared as text,
// so spacing and key order matter to whoever reads or changes it.
TEST(PiProtocol, TranslatesOutputLines) {
  using K = PiEvent::Kind;
  struct Case {
    const char* line;
    std::optional<PiEvent> event;
  };
  // Among failed responses, prompt and set_auto_compaction give errors but abort does not. For a
  // model error, the first text in content is used only when errorMessage is missing; an empty
  // errorMessage gives "provider error" even with text beside it. In compaction_end an
  // errorMessage wins over aborted, and willRetry must be a real true: "yes" gives the plain ready
  // message. Unless it was stopped or failed, a compaction reports usage, as null when there is no
  // result.
  const Case cases[] = {
      {R"({"type":"agent_start"})", PiEvent{K::ContextStatus, R"({"message":"Conversation context is ready.","state":"ready"})"}},
      {R"({"type":"agent_settled"})", PiEvent{K::Settled, ""}},
      {R"({"type":"response","command":"prompt","success":false,"error":"bad model"})", PiEvent{K::Error, "bad model"}},
      {R"({"type":"response","command":"set_auto_compaction","success":false})", PiEvent{K::Error, "provider error"}},
      {R"({"type":"response","command":"prompt","success":true})", std::nullopt},
      {R"({"type":"response","command":"abort","success":false})", std::nullopt},
      {R"({"type":"message_end","message":{"stopReason":"error","errorMessage":"rate limited"}})",
       PiEvent{K::Error, "rate limited"}},
      {R"({"type":"message_end","message":{"stopReason":"error","content":[{"type":"image"},{"type":"text","text":"from text"}]}})",
       PiEvent{K::Error, "from text"}},
      {R"({"type":"message_end","message":{"stopReason":"error","errorMessage":"","content":[{"type":"text","text":"t"}]}})",
       PiEvent{K::Error, "provider error"}},
      {R"({"type":"message_end","message":{"stopReason":"stop"}})", std::nullopt},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"toolcall_start","toolName":"propose_edit"}})",
       PiEvent{K::ToolStart, "propose_edit"}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"toolcall_start"}})", PiEvent{K::ToolStart, ""}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"Hello."}})",
       PiEvent{K::Text, "Hello."}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"He"}})", std::nullopt},
      {R"({"type":"compaction_start"})",
       PiEvent{K::ContextStatus, "{\"message\":\"Summarizing earlier conversation\u2026\",\"state\":\"compacting\"}"}},
      {R"({"type":"summarization_retry_attempt_start"})",
       PiEvent{K::ContextStatus, "{\"message\":\"Retrying conversation summarization\u2026\",\"state\":\"compacting\"}"}},
      {R"({"type":"compaction_end","errorMessage":"too long","aborted":true})",
       PiEvent{K::Error, "Could not summarize earlier conversation: too long"}},
      {R"({"type":"compaction_end","aborted":true})",
       PiEvent{K::ContextStatus,
               R"({"message":"Conversation summarization stopped. Existing history was kept.","state":"ready"})"}},
      {R"({"type":"compaction_end","willRetry":true,"result":{"usage":{"tokens":12}}})",
       PiEvent{K::ContextStatus, "{\"message\":\"Earlier conversation summarized. Continuing the request\u2026\","
                                 "\"state\":\"ready\",\"usage\":{\"tokens\":12}}"}},
      {R"({"type":"compaction_end","willRetry":"yes"})",
       PiEvent{K::ContextStatus, R"({"message":"Conversation context is ready.","state":"ready","usage":null})"}},
      {R"({"type":"auto_retry_end","success":false,"finalError":"gave up"})", PiEvent{K::Error, "gave up"}},
      {R"({"type":"auto_retry_end","success":true})", std::nullopt},
      {R"({"type":"extension_error","error":""})", PiEvent{K::Error, "provider error"}},
      {R"({"type":"extension_ui_request","id":"u1","method":"notify","message":"Left out.","notifyType":"warning"})",
       PiEvent{K::ContextStatus, R"({"message":"Left out.","state":"notice"})"}},
      {R"({"type":"extension_ui_request","id":"u2","method":"setStatus","statusKey":"k"})", std::nullopt},
      {R"({"type":"extension_ui_request","id":"u4","method":"setStatus","statusKey":"other","statusText":"[]"})",
       std::nullopt},
      {R"({"type":"agent_end"})", std::nullopt},
      {R"({"type":7})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pi::translate_pi_event(std::string_view(c.line)), c.event) << c.line;
}

// A line nesting deeper than the reader takes is no event: its usage would be copied
// and written by recursion, deep enough to overflow the stack.
TEST(PiProtocol, DeeplyNestedLinesAreNoEvents) {
  // Builds valid JSON whose usage is nested arrays, for example [[]] for depth 2, so a refusal can
  // only come from the depth.
  auto compaction = [](std::size_t depth) {
    return R"({"type":"compaction_end","result":{"usage":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}}";
  };
  // The limit lies somewhere between the two depths tried here: a million levels are refused, a
  // hundred pass.
  EXPECT_EQ(pi::translate_pi_event(std::string_view(compaction(1'000'000))), std::nullopt);
  auto kept = pi::translate_pi_event(std::string_view(compaction(100)));
  ASSERT_TRUE(kept);
  // A hundred opening brackets in a row show that the usage was copied whole, not cut short.
  EXPECT_NE(kept->data.find(std::string(100, '[')), std::string::npos);
}

// The reader over a pipe: the test writes the agent's output, then closes it.
class ReadLoop {
 public:
  // The session is set before the thread starts, so no lock is needed here. Later changes must
  // hold state_->mu.
  explicit ReadLoop(std::optional<std::string> current) {
    state_->current = std::move(current);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    write_end_ = fds[1];
    // The sending ends move into the reader's thread and the receiving ends stay here, so the
    // channels close once the reader is done.
    auto [events, received] = quillo_core::rpc::stream_channel();
    events_.emplace(std::move(received));
    auto [acks, ack_receiver] = quillo_core::util::channel<pi::SessionAck>();
    acks_.emplace(std::move(ack_receiver));
    // The thread owns the read end of the pipe through UniqueFd, while the session state is shared
    // with the test.
    thread_ = std::thread(pi::read_loop, quillo_core::util::UniqueFd(fds[0]), state_, std::move(events),
                          std::move(acks));
  }
  // The pipe must be closed before the join: the reader stops at the end of its input, and joining
  // first would wait forever.
  ~ReadLoop() {
    close();
    thread_.join();
  }
  // Lines need their own "\n", as nothing is added here. A failed ASSERT leaves only this
  // function, not the calling test.
  void write(const std::string& line) {
    ASSERT_EQ(::write(write_end_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Waits until the reader has handled every line written so far.
  void settle() {
    // Lines are handled in order, so the answer to this last one proves that those before it are
    // done. It arrives on the acknowledgement channel and therefore does not show up in events().
    write(R"({"type":"response","command":"new_session","id":"barrier","success":true})" "\n");
    auto ack = acks_->receive_for(std::chrono::seconds(30));
    ASSERT_TRUE(ack);
  }
  void close() {
    if (write_end_ >= 0) ::close(write_end_);
    // Makes a second call harmless: events() closes the pipe and the destructor closes it again,
    // when the number could already belong to another file.
    write_end_ = -1;
  }
  // Every event up to the reader's end.
  std::vector<StreamEvent> events() {
    // Without the close the reader would keep waiting for output and the channel would stay open.
    close();
    std::vector<StreamEvent> all;
    while (auto e = events_->receive_for(std::chrono::seconds(30))) all.push_back(*e);
    // Receiving also stops after 30 seconds of silence, so this tells a finished reader from one
    // that hangs.
    EXPECT_TRUE(events_->closed());
    return all;
  }
  // Public so that a test can switch the current session while the reader runs.
  std::shared_ptr<pi::SessionState> state_ = std::make_shared<pi::SessionState>();

 private:
  int write_end_ = -1;
  // Both receivers are optional because their channels are made in the constructor's body.
  std::optional<quillo_core::rpc::StreamReceiver> events_;
  std::optional<quillo_core::util::Receiver<pi::SessionAck>> acks_;
  std::thread thread_;
};

// The error a session gets when the output ends before the session does.
constexpr const char* kExited = "the agent runtime exited before the prompt finished";

// Events are written as session, kind and data. A model error is held back until the agent
// settles, because a retry may still succeed and drop it.
TEST(PiReadLoop, EndsSessionsAsTheAgentReports) {
  const std::string error_end =
      R"({"type":"message_end","message":{"stopReason":"error","errorMessage":"overloaded"}})" "\n";
  const std::string empty_error_end =
      R"({"type":"message_end","message":{"stopReason":"error","errorMessage":"","content":[{"type":"text","text":"partial"}]}})"
      "\n";
  const std::string stop_end = R"({"type":"message_end","message":{"stopReason":"stop"}})" "\n";
  const std::string settled = R"({"type":"agent_settled"})" "\n";
  const std::string text = R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"hi"}})" "\n";
  struct Case {
    const char* name;
    std::string output;
    std::vector<StreamEvent> events;
  };
  // In the second case the "stop" message clears "overloaded", so settling gives "done". A failed
  // retry is final instead: its error goes out at once, and the text and the settling after it
  // give nothing. Where no settling is read, the closing of the pipe adds kExited as the last
  // event, and invalid UTF-8 has the same effect, so the text after it is lost.
  const Case cases[] = {
      {"a model error then settled: one error, no done", error_end + settled, {{"s", "error", "overloaded"}}},
      {"an error, a successful retry, settled: done", error_end + stop_end + settled, {{"s", "done", ""}}},
      {"an empty error message", empty_error_end + settled, {{"s", "error", "provider error"}}},
      {"a failed retry ends the session at once",
       R"({"type":"auto_retry_end","success":false,"finalError":"gave up"})" "\n" + text + settled,
       {{"s", "error", "gave up"}}},
      {"unknown and broken lines are ignored, carriage returns dropped",
       "garbage\n{\"type\":\"turn_start\"}\n" +
           std::string(R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"a"}})") +
           "\r\n" + settled,
       {{"s", "text", "a"}, {"s", "done", ""}}},
      {"end of output during a session", text, {{"s", "text", "hi"}, {"s", "error", kExited}}},
      {"a line that is not UTF-8 ends the output", text + "\xff\xfe\n" + text,
       {{"s", "text", "hi"}, {"s", "error", kExited}}},
      {"a tool start without a name", R"({"type":"message_update","assistantMessageEvent":{"type":"toolcall_start"}})" "\n",
       {{"s", "tool_use", ""}, {"s", "error", kExited}}},
  };
  // A new reader for each case keeps a held error or an ended session from reaching the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadLoop loop("s");
    loop.write(c.output);
    EXPECT_EQ(loop.events(), c.events);
  }
}

// Events belong to whichever session is current when the reader handles the line, so each switch
// below waits for settle() first.
TEST(PiReadLoop, RelaysOnlyTheCurrentSession) {
  const std::string text = R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"x"}})" "\n";
  const std::string settled = R"({"type":"agent_settled"})" "\n";
  ReadLoop loop(std::nullopt);
  // Before any prompt: nothing reaches anyone.
  loop.write(text + settled);
  // Without this wait the reader could come to these lines after "a" is set and relay them to it.
  loop.settle();
  {
    // The reader's thread uses the same state, so the switch is made under its mutex.
    std::lock_guard lock(loop.state_->mu);
    loop.state_->current = "a";
  }
  // A held error of session a does not survive into session b.
  loop.write(R"({"type":"message_end","message":{"stopReason":"error","errorMessage":"old"}})" "\n");
  // The error has to be read while "a" is still current; read later, it would count as an error of
  // "b".
  loop.settle();
  {
    std::lock_guard lock(loop.state_->mu);
    loop.state_->current = "b";
  }
  // Had the old error survived, "b" would end with "error" and "old" instead of "done".
  loop.write(text + settled);
  loop.settle();
  // After "done" the output may end without an exit error.
  EXPECT_EQ(loop.events(), (std::vector<StreamEvent>{{"b", "text", "x"}, {"b", "done", ""}}));
}

}  // namespace

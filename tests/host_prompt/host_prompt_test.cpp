// The agent host slots and host_prompt against the host stand-in of
// tests/fixtures/resources (run by node through the bun stand-in): the exact
// "agent.prompt" parameters, which slot serves a request, hosts that exited or
// stopped reading, the slot exchange on failure, and dropping hosts for a provider.
#include "app/agents/host_prompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/agents/live_agent_processes.h"
#include "core/documents/document_service.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/agent_world.h"
#include "tests/support/headless.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::sidecar::Sidecar;
using quillo_core::util::json;
using quillo_core::util::Outcome;
using quillo_test::process_gone;

// A stand-in host that marks its start in `dir` ("started"), then reads nothing until
// the test lets it go (the file "go", or 30 s), then ends every prompt at once.
std::string held_host_script(const fs::path& dir) {
  // Dumping the path as JSON gives a quoted, escaped string that is also a valid JavaScript
  // literal, so quotes or backslashes in the path cannot break the script.
  const std::string quoted = json(dir.string()).dump();
  // Node takes nothing from stdin until serve() attaches its data handler, so until then whatever
  // the app writes stays in the pipe and a large write blocks. A chunk may end in the middle of a
  // line, which is why the handler collects text and cuts it at each newline.
  return "const fs = require('fs'); const path = require('path'); const dir = " + quoted + ";\n"
         "fs.writeFileSync(path.join(dir, 'started'), '');\n"
         "const deadline = Date.now() + 30000;\n"
         "function serve() {\n"
         "  let buffered = '';\n"
         "  process.stdin.setEncoding('utf8');\n"
         "  process.stdin.on('data', (chunk) => {\n"
         "    buffered += chunk;\n"
         "    let nl;\n"
         "    while ((nl = buffered.indexOf('\\n')) >= 0) {\n"
         "      const message = JSON.parse(buffered.slice(0, nl));\n"
         "      buffered = buffered.slice(nl + 1);\n"
         "      if (message.method !== 'agent.prompt') continue;\n"
         "      const params = { session_id: message.params.session_id, kind: 'done', data: '' };\n"
         "      fs.writeSync(1, JSON.stringify({ jsonrpc: '2.0', method: 'event.stream', params }) + '\\n');\n"
         "    }\n"
         "  });\n"
         "  process.stdin.on('end', () => process.exit(0));\n"
         "}\n"
         "(function wait() {\n"
         "  if (fs.existsSync(path.join(dir, 'go')) || Date.now() > deadline) serve();\n"
         "  else setTimeout(wait, 20);\n"
         "})();\n";
}

const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";
constexpr const char* kConversationId = "0b7f9f7e-2c59-4a55-9a4b-1f0d3c7a9e11";

class HostPrompt : public quillo_test::AgentWorld {
 protected:
  // The two variables must be set before the first send, because a host is started from them.
  // Changing one later affects hosts started from then on and leaves a running host alone.
  HostPrompt() {
    env_.set("QUILLO_BUN_BIN", (kResources / "bun/bun").string())
        .set("QUILLO_SIDECAR_MAIN", (kResources / "sidecar/src/main.ts").string());
    open_vault_with("notes/a.md", "# A\n");
  }
  // The hosts are child processes. They are stopped here because a derived destructor runs before
  // the base members it uses, such as h_, are destroyed.
  ~HostPrompt() override { quillo_test::stop_agent_hosts(h_.agent_runtime()); }

  // Fixes the document, reference, engine and model so that a test varies just the session, text,
  // environment, conversation and provider key. Success means the prompt was handed to a host, not
  // that it went well: "@exit 3" is sent with success and its session then ends with an error.
  Outcome<void> send(const std::string& session, const std::string& text, EnvPairs env = {},
                     std::optional<quillo_core::conversation::ConversationRequest> conversation = std::nullopt,
                     const std::string& provider_key = "anthropic|oauth") {
    PromptRequest request;
    request.env = std::move(env);
    request.session_id = session;
    request.prompt = text;
    request.doc_id = "notes/a.md";
    request.reference_paths = {"refs/one.pdf"};
    request.conversation = std::move(conversation);
    EngineChoice choice;
    choice.engine = "claude";
    choice.model = "claude-sonnet-5";
    bool claimed = false;
    auto done = host_prompt(h_.services(), request, choice, provider_key, claimed);
    return done;
  }

  // Hands out a shared pointer, so a test can keep a host object and later compare it with the
  // slot's content. It is null while the slot is empty, so check it before using pid().
  std::shared_ptr<Sidecar> slot(std::size_t index) { return quillo_test::agent_state(h_.agent_runtime())->host_slots[index]; }

  // The last stream event of `session`, once it ended (null when it never did).
  json ended(const std::string& session) {
    // Indexing the null value with a key gives null again, so a session without events fails the
    // comparison in a test instead of crashing it.
    auto stream = h_.app().session_stream(session);
    return stream.empty() ? json() : stream.back();
  }

  // What the stand-in logged: the "agent.prompt" parameters it received, in order.
  std::vector<json> prompts() const {
    std::ifstream in(config_ / "fixture-log/main.jsonl");
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) {
      // Entries are JSON objects whose "line" is the received text, itself JSON, hence the two
      // parses.
      json entry = json::parse(line);
      if (!entry.contains("line")) continue;
      // With exceptions switched off, a malformed line parses to a discarded value. That is not an
      // object, so the line is skipped.
      json message = json::parse(entry["line"].get<std::string>(), nullptr, false);
      if (message.is_object() && message.value("method", "") == "agent.prompt") out.push_back(message["params"]);
    }
    return out;
  }
};

// Three prompts go through the same account host: one without a conversation, then two turns of
// one conversation under different provider keys. The log is compared afterwards, when all three
// sessions have ended.
TEST_F(HostPrompt, SendsTheExactParametersWithAndWithoutAConversation) {
  ASSERT_TRUE(send("s1", "plain"));
  EXPECT_EQ(ended("s1")["kind"], "done");
  const quillo_core::conversation::ConversationRequest conversation{kConversationId, "earlier"};
  ASSERT_TRUE(send("s2", "first turn", {}, conversation, "anthropic|oauth"));
  EXPECT_EQ(ended("s2")["kind"], "done");
  // The account changed since the last turn: the engine must start anew.
  ASSERT_TRUE(send("s3", "second turn", {}, conversation, "openai-codex|oauth"));
  EXPECT_EQ(ended("s3")["kind"], "done");
  // No conversation may keep its turn lock entry once its prompts are over.
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->turn_locks.empty());

  auto sent = prompts();
  ASSERT_EQ(sent.size(), 3u);
  // Settings without a value must be sent as null, not left out, since object equality also
  // compares the set of keys. The braced single string for reference_paths becomes an array with
  // one element.
  const json plain = {{"session_id", "s1"},
                      {"prompt", "plain"},
                      {"doc_id", "notes/a.md"},
                      {"engine", "claude"},
                      {"model", "claude-sonnet-5"},
                      {"codex_home", nullptr},
                      {"codex_bin", nullptr},
                      {"claude_bin", nullptr},
                      {"gemini_home", nullptr},
                      {"gemini_node", nullptr},
                      {"gemini_cli", nullptr},
                      {"gemini_project", nullptr},
                      {"reference_paths", {"refs/one.pdf"}},
                      {"brand_loom_scope", nullptr},
                      {"brand_loom_enabled", false},
                      {"company_workflow_tools", json::array()},
                      {"extensions", json::array()}};
  // Because the whole object is compared, this also shows that a request without a conversation
  // carries no conversation keys at all.
  EXPECT_EQ(sent[0], plain);

  // The expectation starts from the plain request and adds the conversation keys. Session and
  // prompt are copied from what was sent, so they are not checked here. The restart flag is false
  // for i = 1 and true for i = 2, where the provider key changed from "anthropic|oauth" to
  // "openai-codex|oauth".
  for (std::size_t i : {1u, 2u}) {
    json expected = plain;
    expected["session_id"] = sent[i]["session_id"];
    expected["prompt"] = sent[i]["prompt"];
    expected["conversation_id"] = kConversationId;
    expected["conversation_history"] = "earlier";
    expected["conversation_restart"] = i == 2;
    ASSERT_TRUE(sent[i].contains("conversation_dir"));
    // The folder name is chosen at run time, so it is taken over here and checked on its own: it
    // must exist, and it must differ between the two turns.
    expected["conversation_dir"] = sent[i]["conversation_dir"];
    EXPECT_EQ(sent[i], expected) << i;
    EXPECT_TRUE(fs::is_directory(sent[i]["conversation_dir"].get<std::string>()));
  }
  // A new generation for the other account.
  EXPECT_NE(sent[1]["conversation_dir"], sent[2]["conversation_dir"]);
}

// An ANTHROPIC_API_KEY in the request's environment sends it to the API-key slot; any other
// variable, such as IGNORED below, leaves it in the account slot.
TEST_F(HostPrompt, AnApiKeyRequestAndAnAccountRequestRunInTwoHosts) {
  ASSERT_TRUE(send("account", "one"));
  ASSERT_TRUE(send("key", "two", {{"ANTHROPIC_API_KEY", "sk-test"}}));
  EXPECT_EQ(ended("account")["kind"], "done");
  EXPECT_EQ(ended("key")["kind"], "done");
  auto account = slot(kAccountHostSlot);
  auto api_key = slot(kApiKeyHostSlot);
  ASSERT_TRUE(account && api_key);
  EXPECT_NE(account->pid(), api_key->pid());

  // A second request of each kind reuses its host.
  ASSERT_TRUE(send("account-2", "three", {{"IGNORED", "x"}}));
  // The key differs from the first one, yet the same host serves it: the slot is chosen by the
  // presence of the key, not its value.
  ASSERT_TRUE(send("key-2", "four", {{"ANTHROPIC_API_KEY", "sk-other"}}));
  EXPECT_EQ(ended("key-2")["kind"], "done");
  EXPECT_EQ(slot(kAccountHostSlot), account);
  EXPECT_EQ(slot(kApiKeyHostSlot), api_key);

  // A failure on the API-key road leaves the account host where it was.
  ASSERT_TRUE(send("key-3", "@exit 0", {{"ANTHROPIC_API_KEY", "sk-test"}}));
  EXPECT_EQ(ended("key-3")["kind"], "error");
  // The exited API-key host needs a replacement, and a program path that does not exist makes
  // starting it fail. The account host is already running and does not notice.
  env_.set("QUILLO_BUN_BIN", (config_ / "no-bun").string());
  auto failed = send("key-4", "five", {{"ANTHROPIC_API_KEY", "sk-test"}});
  ASSERT_FALSE(failed);
  // rfind with position 0 tests for the prefix, as the rest of the text depends on the system.
  EXPECT_EQ(failed.error.rfind("failed to spawn sidecar: ", 0), 0u) << failed.error;
  EXPECT_EQ(slot(kAccountHostSlot), account);
  EXPECT_FALSE(slot(kApiKeyHostSlot));
}

TEST_F(HostPrompt, AHostThatExitedIsReplacedAndOneThatStoppedReadingIsDropped) {
  ASSERT_TRUE(send("s1", "@exit 3"));
  EXPECT_EQ(ended("s1")["data"], quillo_core::sidecar::kExitedEarly);
  // The exited host still sits in its slot at this point; it is replaced by the next send, not at
  // the moment it exits.
  const pid_t first = slot(kAccountHostSlot)->pid();
  ASSERT_TRUE(send("s2", "again"));
  EXPECT_EQ(ended("s2")["kind"], "done");
  const pid_t second = slot(kAccountHostSlot)->pid();
  EXPECT_NE(first, second);

  // Counting first lets the wait below ask for exactly one more event. Without that wait, "s4"
  // could be written before the host had closed its input, and would then be accepted.
  const std::size_t before = h_.app().events("agent:stream").size();
  ASSERT_TRUE(send("s3", "@close-stdin"));
  ASSERT_TRUE(h_.app().wait_for("agent:stream", before + 1));  // "closed"
  // This host is alive but no longer reads, so the failure shows at the write. The prompt is
  // reported as failed rather than repeated in a new host, and the slot is emptied for the next
  // send.
  auto refused = send("s4", "not written");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error.empty());
  EXPECT_FALSE(slot(kAccountHostSlot));
  // Emptying the slot is not enough: the deaf process itself must have ended.
  EXPECT_TRUE(process_gone(second));

  ASSERT_TRUE(send("s5", "new host"));
  EXPECT_EQ(ended("s5")["kind"], "done");
  EXPECT_NE(slot(kAccountHostSlot)->pid(), second);
}

TEST_F(HostPrompt, RefusesBeforeWritingAnything) {
  // A cancel that came after the request entry took its token is honoured once.
  PromptRequest request;
  request.session_id = "s1";
  request.doc_id = "notes/a.md";
  // The order matters: the token is reserved first and cancelled afterwards, as when a user stops
  // a session between the request's arrival and its prompt.
  request.cancel = reserve_session(*quillo_test::agent_state(h_.agent_runtime()), "s1");
  cancel_session(*quillo_test::agent_state(h_.agent_runtime()), "s1");
  EngineChoice claude;
  claude.engine = "claude";
  bool claimed = false;
  EXPECT_EQ(host_prompt(h_.services(), request, claude, "anthropic|oauth", claimed).error,
            "stopped at your request before the prompt started");
  EXPECT_FALSE(slot(kAccountHostSlot));
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->session_cancels.empty());

  // The Google engine carries no connection in this build.
  request = PromptRequest{};
  // The request was reset to a fresh one, so the cancelled token from above plays no part in this
  // refusal.
  request.session_id = "g1";
  EngineChoice google;
  google.engine = "gemini";
  EXPECT_EQ(host_prompt(h_.services(), request, google, "google-gemini-cli|oauth", claimed).error,
            kGoogleNotConfigured);
  // Neither refusal got far enough to set the flag, which both calls share.
  EXPECT_FALSE(claimed);

  // Without a vault nothing starts.
  quillo_core::documents::DocumentService::retire(h_.services().documents->install({}));
  EXPECT_EQ(send("s2", "x").error, "no vault open");
  // The log file need not exist: an unopened stream yields no lines and so an empty list.
  EXPECT_TRUE(prompts().empty());
}

// A save does not wait for an agent host being started: the stand-in holds back from
// reading its input, and the prompt is larger than a pipe holds, so the prompt's
// write waits for the host; the save of another document finishes meanwhile.
TEST_F(HostPrompt, ASaveAndAgentCommandsFinishWhileTheHostIsStillHoldingBack) {
  const fs::path dir = scratch_.path() / "held-host";
  fs::create_directories(dir / "src");
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before a host can load it.
  std::ofstream(dir / "src/main.cjs") << held_host_script(dir);
  // The .cjs ending makes node treat the script as CommonJS, which its require calls need.
  env_.set("QUILLO_SIDECAR_MAIN", (dir / "src/main.cjs").string());

  // The held host serves the API-key slot; the sign-in commands take the agent
  // runtime's lock and find no host in the account slot.
  std::atomic<bool> returned{false};
  // Written by the sender thread without a lock, so it may be read only after the join; the atomic
  // flag is what can be read earlier.
  Outcome<void> prompted = Outcome<void>::fail("not sent");
  std::thread sender([&] {
    // 1 << 20 is 1,048,576 bytes, far more than the 65,536 a Linux pipe holds by default.
    prompted = send("held", std::string(1 << 20, 'x'), {{"ANTHROPIC_API_KEY", "sk-test"}});
    returned = true;
  });
  // Results are kept in variables until the thread is joined. A failing ASSERT here would leave
  // the test with the thread still joinable, and its destructor would end the whole program.
  const bool started = quillo_test::eventually([&] { return fs::exists(dir / "started"); });
  auto saved = h_.dispatch("write_doc", {{"id", "notes/b.md"}, {"raw", "# B\n"}});
  auto answered = h_.dispatch("auth_respond", {{"value", "code"}});
  auto stopped = h_.dispatch("auth_cancel");
  // Must be read before "go" is written: only then does it show that the prompt was still blocked
  // after all three commands had answered.
  const bool host_still_holding = !returned.load();
  std::ofstream(dir / "go").close();
  sender.join();

  ASSERT_TRUE(started);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ(answered.error_text(), kNoHostRunning);
  EXPECT_EQ(stopped.error_text(), kNoHostRunning);
  EXPECT_TRUE(host_still_holding);
  ASSERT_TRUE(prompted) << prompted.error;
  EXPECT_EQ(ended("held")["kind"], "done");
  EXPECT_EQ(h_.dispatch("read_doc", {{"id", "notes/b.md"}}).value()["raw"], "# B\n");
}

TEST_F(HostPrompt, DropsBothAnthropicHostsOnlyForAnthropic) {
  ASSERT_TRUE(send("account", "one"));
  ASSERT_TRUE(send("key", "two", {{"ANTHROPIC_API_KEY", "sk-test"}}));
  EXPECT_EQ(ended("key")["kind"], "done");
  // The process ids are taken now because the slots will be empty when the processes are checked.
  const pid_t account = slot(kAccountHostSlot)->pid();
  const pid_t api_key = slot(kApiKeyHostSlot)->pid();

  for (const char* provider : {"openai", "google-gemini-cli", "openai-codex"}) {
    drop_sidecar_for_provider(h_.agent_runtime(), provider);
    EXPECT_TRUE(slot(kAccountHostSlot) && slot(kApiKeyHostSlot)) << provider;
  }
  drop_sidecar_for_provider(h_.agent_runtime(), "anthropic");
  EXPECT_FALSE(slot(kAccountHostSlot));
  EXPECT_FALSE(slot(kApiKeyHostSlot));
  EXPECT_TRUE(process_gone(account));
  EXPECT_TRUE(process_gone(api_key));
}

// A stop without a host is refused, while a sign-in starts one in the account slot. The stop that
// follows then has a host to go to.
TEST_F(HostPrompt, SignInRequestsNeedAHostAndGoToIt) {
  EXPECT_EQ(sidecar_write(h_.services(), SignInStop{}).error, kNoHostRunning);
  EXPECT_TRUE(sidecar_write(h_.services(), CodexSignIn{"openai-codex", "/c/home", "/c/bin"}));
  EXPECT_TRUE(sidecar_write(h_.services(), SignInStop{}));
  // The host reads its input in order, so a finished prompt means that the two lines written
  // before it have been read and the log can be checked.
  ASSERT_TRUE(send("s1", "after"));
  EXPECT_EQ(ended("s1")["kind"], "done");
  std::ifstream in(config_ / "fixture-log/main.jsonl");
  std::vector<json> calls;
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line);
    if (entry.contains("line")) calls.push_back(json::parse(entry["line"].get<std::string>()));
  }
  // The prompt is logged as well, so more than two calls are fine; the check guards the two
  // indexed entries.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0]["method"], "auth.login");
  // The outer parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(calls[0]["params"],
            (json{{"provider", "openai-codex"}, {"codex_home", "/c/home"}, {"codex_bin", "/c/bin"}}));
  EXPECT_EQ(calls[1]["method"], "auth.cancel");
  EXPECT_EQ(calls[1]["params"], json::object());
}

}  // namespace

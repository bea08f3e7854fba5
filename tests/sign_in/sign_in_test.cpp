// The sign-in commands through the headless dispatcher: the Claude sign-in against
// the Claude tool's stand-in (tests/fixtures/bin/claude, through QUILLO_CLAUDE_BIN),
// the Codex sign-in against the agent host's stand-in, and the errors of the table.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/agents/host_prompt.h"
#include "app/agents/live_agent_processes.h"
#include "app/agents/sign_in.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using namespace std::chrono_literals;
using quillo_core::util::json;
using quillo_core::util::ScopedEnv;
using quillo_test::Headless;
using quillo_test::Result;
using quillo_test::TempDir;

const fs::path kClaude = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/claude";
const fs::path kCodex = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/codex";
const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";

// Event data is compared as text, so the key order and the missing spaces count. The keys stand in
// alphabetical order, here and in the prompt data below.
const std::string kUrlData =
    R"({"instructions":"Sign in to your Anthropic account in the browser, then return to Quillo.",)"
    R"("url":"https://claude.example/oauth/authorize?code=true&state=abc"})";
const std::string kPromptData =
    R"({"message":"If the browser asks you to copy a code, paste it here.","placeholder":"authorization code",)"
    R"("type":"text"})";

struct AuthEvent {
  std::string kind;
  std::string data;
  bool operator==(const AuthEvent&) const = default;
};

using quillo_test::eventually;

// A sign-in attempt ends with one of these two kinds; the waits below stop on either.
bool is_final(const AuthEvent& e) { return e.kind == "auth_done" || e.kind == "auth_error"; }

class SignIn : public testing::Test {
 protected:
  SignIn() {
    env_.set("QUILLO_CONFIG_DIR", config_.path().string())
        .set("HOME", home_.path().string())
        .set("QUILLO_CLAUDE_BIN", kClaude.string())
        .set("QUILLO_CODEX_BIN", kCodex.string())
        .set("QUILLO_BUN_BIN", (kResources / "bun/bun").string())
        .set("QUILLO_SIDECAR_MAIN", (kResources / "sidecar/src/main.ts").string())
        .unset("QUILLO_AGENT_MODE");
    // Asked only after the variables are set, so that the answer is the folder the sign-in itself
    // will use.
    auto home = claude_config_dir();
    EXPECT_TRUE(home);
    claude_home_ = *home;
  }
  ~SignIn() override {
    // Nothing of a test outlives it: a sign-in still running is cancelled.
    if (auto taken = cancel_login(*h_.agent_runtime(), h_.app())) end_claude_login(std::move(*taken));
    // Runs while h_ still exists. It asks for the runtime again, so a test that replaced it has
    // the hosts of the new one stopped.
    quillo_test::stop_agent_hosts(h_.agent_runtime());
  }

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next command starts the tool. A later call replaces the earlier scenario.
  void scenario(const json& s) { std::ofstream(claude_home_ / "scenario.json") << s.dump(); }

  std::vector<AuthEvent> events() {
    std::vector<AuthEvent> out;
    for (const auto& e : h_.app().events("agent:stream")) {
      // The stream is shared by sessions; sign-in events are told apart by this fixed session id.
      if (e.payload["session_id"] == "provider-auth") out.push_back({e.payload["kind"], e.payload["data"]});
    }
    return out;
  }
  std::size_t count(const std::string& kind) {
    std::size_t n = 0;
    // The comparison adds 1 or 0.
    for (const AuthEvent& e : events()) n += e.kind == kind;
    return n;
  }
  // Waits for the `n`th event of `kind`.
  void await(const std::string& kind, std::size_t n = 1) {
    // Counts from the start of the test, not from this call: to wait for a second attempt's
    // prompt, pass 2. A failed ASSERT leaves only this helper, and the test itself goes on.
    ASSERT_TRUE(eventually([&] { return count(kind) >= n; })) << "no " << kind;
  }
  // The attempt's final event, once it came.
  AuthEvent final_event() {
    EXPECT_TRUE(eventually([&] {
      auto all = events();
      return std::any_of(all.begin(), all.end(), is_final);
    })) << "the sign-in did not end";
    auto all = events();
    // Returns the last event rather than the first final one, so anything sent after the end shows
    // up as a mismatch. Without events it returns an empty one, and the failure is already
    // recorded above.
    return all.empty() ? AuthEvent{} : all.back();
  }

  // What the Claude stand-in logged.
  std::vector<json> claude_log() const {
    std::vector<json> out;
    std::ifstream in(claude_home_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Pids in the order the log lists them. Only starts with exactly these arguments count, so the
  // status checks, which run the same tool, are left out.
  std::vector<pid_t> login_pids() const {
    std::vector<pid_t> out;
    for (const json& e : claude_log()) {
      if (e.contains("args") && e["args"] == json({"auth", "login", "--claudeai"})) out.push_back(e["pid"]);
    }
    return out;
  }

  // Declared first and so destroyed last: the variables stay in place until h_ and the folders are
  // gone.
  ScopedEnv env_;
  TempDir config_;
  TempDir home_;
  fs::path claude_home_;
  Headless h_{std::make_shared<LiveAgentProcesses>()};
};

TEST(RisingGeneration, RisesStrictlyFromOne) {
  // The numbers are absolute, so the test needs to be the first to take a generation in its
  // process.
  EXPECT_EQ(rising_generation::take(), 1u);
  EXPECT_EQ(rising_generation::take(), 2u);
  EXPECT_EQ(rising_generation::take(), 3u);
}

TEST_F(SignIn, ClaudeSignInFromLinkToDone) {
  scenario({{"login", {{"account", "account"}}}});
  // Fills the cache beforehand, so that finding it empty at the end proves that the sign-in
  // cleared it.
  quillo_test::agent_state(h_.agent_runtime())->status_cache.emplace();
  Result started = h_.dispatch("auth_start", {{"provider", "anthropic"}});
  ASSERT_TRUE(started.ok()) << started.error();
  // The prompt is the third event, so once it is there the link and the progress line before it
  // can be compared by position.
  await("auth_prompt");
  auto so_far = events();
  ASSERT_GE(so_far.size(), 3u);
  EXPECT_EQ(so_far[0], (AuthEvent{"auth_progress", "Opening the browser to sign in…"}));
  EXPECT_EQ(so_far[1], (AuthEvent{"auth_url", kUrlData}));
  EXPECT_EQ(so_far[2], (AuthEvent{"auth_prompt", kPromptData}));

  // The spaces around the code are deliberate: the tool must get the answer untrimmed, as the
  // check of the codes shows.
  Result answered = h_.dispatch("auth_respond", {{"value", " the code "}});
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(final_event(), (AuthEvent{"auth_done", "anthropic"}));
  EXPECT_EQ(count("auth_url"), 1u);
  EXPECT_EQ(count("auth_done"), 1u);
  {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    // A finished attempt leaves no record behind, which is what lets a later answer be refused.
    EXPECT_FALSE(s->claude_login);
    EXPECT_FALSE(s->status_cache);
  }

  auto log = claude_log();
  std::vector<std::string> codes;
  for (const json& e : log) {
    // The log mixes two kinds of entries: starts of the tool, with "args", and the codes it was
    // given.
    if (e.contains("code")) codes.push_back(e["code"]);
    if (e.contains("args")) {
      EXPECT_EQ(e["home"], claude_home_.string());
      EXPECT_EQ(e["credentials"], json::array());
    }
  }
  EXPECT_EQ(codes, std::vector<std::string>{" the code "});
}

TEST_F(SignIn, ClaudeSignInOutcomes) {
  struct Case {
    json scenario;
    AuthEvent want;
  };
  // The login's own exit code does not decide. With the account "account" an exit of 3 still ends
  // in auth_done, while "none" with an exit of 0 ends in auth_error, as does "api_key". In the
  // last case the outer exit value 2 turns up in the error text instead.
  const Case cases[] = {
      {{{"login", {{"account", "none"}}}}, {"auth_error", "the sign-in did not complete"}},
      {{{"login", {{"account", "none"}, {"exit", 0}}}, {"exit", 1}}, {"auth_error", "the sign-in did not complete"}},
      {{{"login", {{"account", "account"}, {"exit", 3}}}}, {"auth_done", "anthropic"}},
      {{{"login", {{"account", "api_key"}}}}, {"auth_error", "the sign-in did not complete"}},
      {{{"login", {{"account", "account"}}}, {"status", {{"loggedIn", true}}}, {"exit", 2}},
       {"auth_error", "the Claude runtime failed: exit 2"}},
  };
  for (const Case& c : cases) {
    scenario(c.scenario);
    // All rounds share one list of events. If the first round left 4, the search below starts at
    // index 4 and cannot take an old final event for the new one.
    auto before = events().size();
    ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
    await("auth_prompt", count("auth_prompt") + 1);
    ASSERT_TRUE(h_.dispatch("auth_respond", {{"value", "code"}}).ok());
    ASSERT_TRUE(eventually([&] {
      auto all = events();
      return std::any_of(all.begin() + before, all.end(), is_final);
    }));
    EXPECT_EQ(events().back(), c.want) << c.scenario.dump();
  }
}

TEST_F(SignIn, ClaudeSignInTimesOutAndKillsTheTool) {
  LoginLimits limits;
  // Long enough for the stand-in to have started and logged on a busy machine.
  limits.claude.deadline = 3s;
  // The limits belong to the runtime, so it is replaced before the sign-in starts.
  h_.set_agent_runtime(std::make_shared<AgentRuntime>(limits));
  // The login never ends by itself, so the deadline alone can end the attempt.
  scenario({{"login", {{"hang", true}}}});
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
  EXPECT_EQ(final_event(), (AuthEvent{"auth_error", "the sign-in timed out"}));
  ASSERT_EQ(login_pids().size(), 1u);
  // The tool is stopped right after the announcement.
  EXPECT_TRUE(eventually([&] { return quillo_test::process_gone(login_pids()[0]); }));
}

TEST_F(SignIn, CancelEndsTheAttemptWithOneEvent) {
  scenario(json::object());
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
  await("auth_prompt");
  Result cancelled = h_.dispatch("auth_cancel");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  // Checked without waiting: by the time auth_cancel returns the tool must be gone and the event
  // sent.
  EXPECT_TRUE(quillo_test::process_gone(login_pids().at(0)));
  EXPECT_EQ(events().back(), (AuthEvent{"auth_error", "sign-in cancelled"}));
  EXPECT_EQ(count("auth_error"), 1u);
  // With the attempt gone a late answer gets the same refusal as one given without a sign-in.
  EXPECT_EQ(h_.dispatch("auth_respond", {{"value", "late"}}).error_text(), "no agent sidecar running");
}

TEST_F(SignIn, CancelWhileTheStatusCheckRuns) {
  // The tool exits after the code; its status check then never answers. The limit
  // leaves a stand-in started on a busy machine the time to log its start.
  LoginLimits limits;
  limits.claude.status.run = 4000ms;
  h_.set_agent_runtime(std::make_shared<AgentRuntime>(limits));
  // Here "hang" stands outside "login", so the login itself works and the status check is what
  // hangs.
  scenario({{"hang", true}});
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
  await("auth_prompt");
  ASSERT_TRUE(h_.dispatch("auth_respond", {{"value", "code"}}).ok());
  // Gives 0 until the log shows a status check, so it can be polled.
  auto status_pid = [&] {
    pid_t pid = 0;
    for (const json& e : claude_log()) {
      if (e.contains("args") && e["args"] == json({"auth", "status", "--json"})) pid = e["pid"];
    }
    return pid;
  };
  // Cancelling sooner would hit the login instead of the check that follows it.
  ASSERT_TRUE(eventually([&] { return status_pid() != 0; }));
  ASSERT_TRUE(h_.dispatch("auth_cancel").ok());
  // Once the status check has given up, the completion found no record to report on.
  ASSERT_TRUE(eventually([&] { return quillo_test::process_gone(status_pid()); }));
  ASSERT_TRUE(eventually([&] { return !quillo_test::agent_state(h_.agent_runtime())->claude_login; }));
  EXPECT_EQ(events().back(), (AuthEvent{"auth_error", "sign-in cancelled"}));
  // The cancelled attempt's completion must stay silent: no second error and no success.
  EXPECT_EQ(count("auth_error"), 1u);
  EXPECT_EQ(count("auth_done"), 0u);
}

TEST_F(SignIn, ASecondStartSilencesTheFirst) {
  scenario(json::object());
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
  await("auth_prompt");
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
  // The first attempt's prompt is still in the list, so the second prompt is awaited by its
  // number.
  await("auth_prompt", 2);
  auto pids = login_pids();
  ASSERT_EQ(pids.size(), 2u);
  // The second start has stopped the first tool by the time its own prompt appears.
  EXPECT_TRUE(quillo_test::process_gone(pids[0]));
  ASSERT_TRUE(h_.dispatch("auth_respond", {{"value", "code"}}).ok());
  EXPECT_EQ(final_event(), (AuthEvent{"auth_done", "anthropic"}));
  // Only the second attempt spoke after its start: one final event, no cancellation.
  EXPECT_EQ(count("auth_done"), 1u);
  EXPECT_EQ(count("auth_error"), 0u);
  // Both attempts sent their link; the silence concerns the first one after the second start.
  EXPECT_EQ(count("auth_url"), 2u);
}

TEST_F(SignIn, CodexSignInGoesThroughTheAgentHost) {
  TempDir vault;
  vault.write("notes/a.md", "# A\n");
  ASSERT_TRUE(h_.dispatch("open_vault", {{"path", vault.path().string()}}).ok());

  Result started = h_.dispatch("auth_start", {{"provider", "openai-codex"}});
  ASSERT_TRUE(started.ok()) << started.error();
  await("auth_progress");
  EXPECT_EQ(events().back(), (AuthEvent{"auth_progress", "codex sign-in started"}));
  ASSERT_TRUE(h_.dispatch("auth_respond", {{"value", "ABCD-1234"}}).ok());
  ASSERT_TRUE(h_.dispatch("auth_cancel").ok());

  // The requests the agent host logged, without its start entry. Each is stored as text inside a
  // JSON entry and is therefore parsed twice.
  auto sent = [&] {
    std::vector<json> out;
    std::ifstream in(config_ / "fixture-log/main.jsonl");
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line);
      if (entry.contains("line")) out.push_back(json::parse(entry["line"].get<std::string>()));
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return sent().size() >= 3; }));
  auto lines = sent();
  EXPECT_EQ(lines[0]["method"], "auth.login");
  // The host is told which folder and program to use: the folder lies under the configuration
  // folder, and the program is the one set in QUILLO_CODEX_BIN.
  EXPECT_EQ(lines[0]["params"], json({{"provider", "openai-codex"},
                                      {"codex_home", (config_ / "codex").string()},
                                      {"codex_bin", kCodex.string()}}));
  EXPECT_EQ(lines[1]["method"], "auth.input");
  EXPECT_EQ(lines[1]["params"], json({{"value", "ABCD-1234"}}));
  EXPECT_EQ(lines[2]["method"], "auth.cancel");
}

TEST_F(SignIn, Refusals) {
  struct Case {
    const char* command;
    json args;
    const char* want;
  };
  // Provider names are case-sensitive, so "Anthropic" is unknown. An answer or a cancel without a
  // running sign-in is refused too.
  const Case cases[] = {
      {"auth_start", {{"provider", "openai"}}, "openai connects with an API key, not an account"},
      {"auth_start", {{"provider", "google"}}, "google connects with an API key, not an account"},
      {"auth_start", {{"provider", "Anthropic"}}, "unknown provider: Anthropic"},
      {"auth_respond", {{"value", "x"}}, "no agent sidecar running"},
      {"auth_cancel", json::object(), "no agent sidecar running"},
  };
  for (const Case& c : cases) EXPECT_EQ(h_.dispatch(c.command, c.args).error_text(), c.want) << c.command;
  // A refusal is only the command's error; nothing goes out on the event stream.
  EXPECT_TRUE(events().empty());
}

}  // namespace

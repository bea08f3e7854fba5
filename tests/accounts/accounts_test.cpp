// The account runtime calls against the stand-ins of the Claude tool and Codex
// (tests/fixtures/bin), which keep their state and their log in the account home
// they are given; and the pure readers (Claude status, sign-in links, scrubbing).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/accounts/runtimes.h"
#include "core/sidecar/sidecar.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::accounts;
using quillo_core::util::json;
using quillo_test::TempDir;
using namespace std::chrono_literals;

const fs::path kClaude = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/claude";
const fs::path kCodex = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/codex";
// For the calls that must give up: short enough for a test, long enough for node.
constexpr auto kShort = 1500ms;

// The log is read afresh at each call, so a result holds what was written up to then. A missing
// file gives an empty vector, because the first getline fails; callers that use back() therefore
// need a run that has logged something. Each line must be a whole JSON value, or parse throws and
// the test fails.
std::vector<json> log_of(const fs::path& home) {
  std::vector<json> out;
  std::ifstream in(home / "log.jsonl");
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The process id the stand-in logged last.
pid_t last_pid(const fs::path& home) {
  pid_t pid = 0;
  // An entry without a "pid" hands back the value found so far: pids 10, none, 12 give 12, and 10,
  // none give 10. The result is 0 when no entry has one.
  for (const json& entry : log_of(home)) pid = entry.value("pid", pid);
  return pid;
}

std::string text_of(const AccountError& e) { return e.text(); }

// Signed in means the boolean true under "loggedIn"; the text "true" counts as signed out, as does
// anything that is not an object. A key of the wrong type is treated as if it were not there, so
// provider 7 still gives "Claude account", and a key source of 5 leaves the choice to
// "authMethod". Both "firstParty" and a missing provider give the name "Claude account", while
// another provider lends its own name.
TEST(ParseClaudeStatus, ReadsOnlyItsKeys) {
  struct Case {
    const char* status;
    AccountMethod want;
  };
  const Case cases[] = {
      {R"({"loggedIn":true})", AccountMethod::account("Claude account")},
      {R"({"loggedIn":true,"apiProvider":"firstParty","apiKeySource":"none"})", AccountMethod::account("Claude account")},
      {R"({"loggedIn":true,"apiProvider":7})", AccountMethod::account("Claude account")},
      {R"({"loggedIn":true,"apiProvider":"bedrock"})", AccountMethod::account("bedrock account")},
      {R"({"loggedIn":true,"apiKeySource":"ANTHROPIC_API_KEY"})", AccountMethod::api_key()},
      {R"({"loggedIn":true,"apiKeySource":5,"authMethod":"api_key"})", AccountMethod::api_key()},
      {R"({"loggedIn":true,"apiKeySource":5,"authMethod":"claude.ai"})", AccountMethod::account("Claude account")},
      {R"({"loggedIn":"true"})", AccountMethod::signed_out()},
      {R"({"loggedIn":false,"apiKeySource":"x"})", AccountMethod::signed_out()},
      {R"({})", AccountMethod::signed_out()},
      {R"([true])", AccountMethod::signed_out()},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_claude_status(json::parse(c.status)), c.want) << c.status;
}

TEST(UrlIn, FindsTheFirstLinkWithoutTrailingPunctuation) {
  struct Case {
    const char* line;
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"visit: https://claude.example/oauth?code=true.", "https://claude.example/oauth?code=true"},
      {"(https://a.example/x) and https://b.example", "https://a.example/x"},
      {"<https://a.example/x>", "https://a.example/x"},
      {"[https://a.example/x]", "https://a.example/x"},
      {"\"https://a.example/x\"", "https://a.example/x"},
      {"go https://a.example/x?!:;., now", "https://a.example/x"},
      {"tab\thttps://a.example/é\u00a0rest", "https://a.example/é"},
      {"https://", nullptr},
      {"https://.", nullptr},
      {"https://a", "https://a"},
      {"HTTPS://A.EXAMPLE", nullptr},
      {"http://a.example", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto found = url_in(c.line);
    if (c.want) {
      // ASSERT leaves the test here when nothing was found, so the next line has a value to
      // dereference.
      ASSERT_TRUE(found) << c.line;
      EXPECT_EQ(*found, c.want);
    } else {
      EXPECT_FALSE(found) << c.line;
    }
  }
}

TEST(Scrub, RemovesTheCredentialVariablesAndSetsTheAccountHome) {
  quillo_core::util::ScopedEnv env;
  // Each credential variable is put into the test's own environment first; without this the zero
  // counts below would hold even if scrub removed nothing.
  for (const char* name : quillo_core::sidecar::kCredentialVariables) env.set(name, "leak");
  // A variable outside the list must survive, which shows that the child inherits the rest of the
  // environment and does not start from an empty one.
  env.set("QUILLO_KEEP", "kept");
  quillo_core::util::ChildCommand command;
  // The space in the path checks that the value reaches the child as it is, with no quoting or
  // splitting.
  scrub(command, "CODEX_HOME", "/tmp/codex home");
  std::vector<std::string> entries = quillo_core::util::child_environment(command);
  for (const char* name : quillo_core::sidecar::kCredentialVariables) {
    // rfind from position 0 tests for a prefix. The "=" is part of it so that a longer variable
    // name with the same beginning is not counted, and an entry that is merely emptied, "NAME=",
    // still counts as a leak.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const std::string& e) { return e.rfind(std::string(name) + "=", 0) == 0; }),
              0)
        << name;
  }
  EXPECT_NE(std::find(entries.begin(), entries.end(), "CODEX_HOME=/tmp/codex home"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "QUILLO_KEEP=kept"), entries.end());
}

TEST(CodexAppServerArgs, AreThirtyThreeInOrder) {
  auto args = codex_app_server_args();
  // The size check is an ASSERT because the fixed indexes below need that many elements. Adding or
  // moving an argument means changing the count and these positions together.
  ASSERT_EQ(args.size(), 33u);
  EXPECT_EQ(args.front(), "app-server");
  EXPECT_EQ(args[2], "features.shell_tool=false");
  EXPECT_EQ(args[24], "features.view_image=false");
  EXPECT_EQ(args.back(), R"(sandbox_mode="read-only")");
}

class ClaudeStandIn : public testing::Test {
 protected:
  // Sets the stand-in's scenario and, optionally, its signed-in state.
  void given(const json& scenario, const char* account = nullptr) {
    home_.write("scenario.json", scenario.dump());
    if (account) home_.write("account", account);
  }
  AccountOutcome<AccountMethod> status(std::chrono::milliseconds limit = 20s) {
    // Only the run limit is replaced; the other limits keep their defaults. Tests that wait for
    // the limit to pass hand in kShort instead of the 20 seconds.
    Limits limits;
    limits.run = limit;
    return claude_status(kClaude, home_.path(), limits);
  }
  TempDir home_;
};

TEST_F(ClaudeStandIn, StatusOfEachState) {
  quillo_core::util::ScopedEnv env;
  // These are set in the parent so that the empty "credentials" list at the end proves that
  // neither reached the tool.
  env.set("ANTHROPIC_API_KEY", "sk-leak").set("CLAUDE_CODE_OAUTH_TOKEN", "leak");
  struct Case {
    const char* account;
    AccountMethod want;
  };
  const Case cases[] = {{"account", AccountMethod::account("Claude account")},
                        {"api_key", AccountMethod::api_key()},
                        {nullptr, AccountMethod::signed_out()}};  // printed with exit 1
  for (const Case& c : cases) {
    // This has to come before given, which would keep the previous row's file when the account is
    // null. Removing a file that does not exist is no error.
    fs::remove(home_ / "account");
    given(json::object(), c.account);
    auto found = status();
    // The signed-out row must also pass here: its exit code 1 comes with a valid answer and is
    // therefore a status, not a failure.
    ASSERT_TRUE(found) << text_of(found.error);
    EXPECT_EQ(*found, c.want) << (c.account ? c.account : "signed out");
  }
  // The newest entry belongs to the last row, the signed-out run.
  json last = log_of(home_.path()).back();
  EXPECT_EQ(last["args"], json({"auth", "status", "--json"}));
  EXPECT_EQ(last["home"], home_.path().string());
  EXPECT_EQ(last["credentials"], json::array());
}

// Exit code 1 is accepted only together with an object that says signed out. A signed-in answer
// with 1, a signed-out one with 2, or a text with 1 are all reported by their exit code. A tool
// ended by a signal has no code, so the message says "terminated". With a good exit, words before
// or after the JSON make the whole output unreadable, which counts as no answer.
TEST_F(ClaudeStandIn, StatusFailures) {
  struct Case {
    json scenario;
    std::string want;
  };
  const Case cases[] = {
      {{{"status", {{"loggedIn", true}}}, {"exit", 1}}, "the Claude runtime failed: exit 1"},
      {{{"status", {{"loggedIn", false}}}, {"exit", 2}}, "the Claude runtime failed: exit 2"},
      {{{"status", "not an object"}, {"exit", 1}}, "the Claude runtime failed: exit 1"},
      {{{"signal", true}}, "the Claude runtime failed: terminated"},
      {{{"before", "Welcome\n"}, {"status", {{"loggedIn", true}}}}, "the Claude runtime did not answer"},
      {{{"after", "bye\n"}, {"status", {{"loggedIn", true}}}}, "the Claude runtime did not answer"},
  };
  for (const Case& c : cases) {
    given(c.scenario);
    auto found = status();
    ASSERT_FALSE(found) << c.scenario.dump();
    EXPECT_EQ(found.error.text(), c.want) << c.scenario.dump();
  }
}

// The counterpart of the "Welcome" and "bye" rows above: blanks and line breaks around the JSON do
// no harm, only other text does.
TEST_F(ClaudeStandIn, StatusOutputAroundWhiteSpaceIsStillTheStatus) {
  given({{"before", "\n  "}, {"after", "\n\n"}}, "account");
  auto found = status();
  ASSERT_TRUE(found) << text_of(found.error);
  EXPECT_EQ(*found, AccountMethod::account("Claude account"));
}

TEST_F(ClaudeStandIn, ATimeOutKillsTheWholeGroup) {
  given({{"hang", true}});
  auto hung = status(kShort);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error, AccountError::timeout("Claude"));
  // The pid must be taken before the next run, which adds its own entries to the same log. The
  // process has to be gone as soon as the call has returned.
  EXPECT_TRUE(quillo_test::process_gone(last_pid(home_.path())));

  // The tool exits but leaves a process holding its output open.
  given({{"grandchild", true}}, "account");
  // The account is signed in, so the run is not lacking a state to report; it fails because the
  // output does not reach its end within the limit. The exit of the tool alone does not complete a
  // call.
  auto held = status(kShort);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error.text(), "the Claude runtime did not answer");
  // Zero stands for "not logged". The ASSERT_GT below stops the test in that case, so that no
  // check is made on a pid that names no process of the tool.
  pid_t grandchild = 0;
  for (const json& entry : log_of(home_.path())) {
    if (entry.contains("grandchild")) grandchild = entry["grandchild"].get<pid_t>();
  }
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(quillo_test::process_ends(grandchild));
}

TEST_F(ClaudeStandIn, LogoutAndStartFailure) {
  given(json::object(), "account");
  ASSERT_TRUE(claude_logout(kClaude, home_.path()));
  EXPECT_FALSE(fs::exists(home_ / "account"));
  EXPECT_EQ(log_of(home_.path()).back()["args"], json({"auth", "logout"}));

  // A program that cannot be started gives an error of its own kind, with the system's message
  // after the colon, and not an exit code or a missing answer.
  auto missing = claude_status(home_ / "no-such-tool", home_.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error.text(), "could not start the Claude runtime: No such file or directory");
}

// The command is only built here, never run, so the paths need not exist.
TEST(ClaudeLoginCommand, IsScrubbedAndPipedWithoutANewGroup) {
  auto command = claude_login_command("/opt/claude", "/home/u/.config/quillo/claude");
  EXPECT_EQ(command.program, "/opt/claude");
  EXPECT_EQ(command.args, (std::vector<std::string>{"auth", "login", "--claudeai"}));
  EXPECT_EQ(command.in, quillo_core::util::Stdio::Pipe);
  EXPECT_EQ(command.out, quillo_core::util::Stdio::Pipe);
  EXPECT_EQ(command.err, quillo_core::util::Stdio::Pipe);
  EXPECT_FALSE(command.new_group);
  // This count follows the list of scrubbed names and changes with it. Exactly one variable is
  // added, the account home, which keeps the sign-in in that folder.
  EXPECT_EQ(command.removed.size(), 33u);
  ASSERT_EQ(command.added.size(), 1u);
  EXPECT_EQ(command.added[0], (std::pair<std::string, std::string>{"CLAUDE_CONFIG_DIR", "/home/u/.config/quillo/claude"}));
}

class CodexStandIn : public testing::Test {
 protected:
  // Unlike the Claude fixture, this writes the scenario alone; tests put the account into
  // account.json themselves, as JSON text.
  void given(const json& scenario) { home_.write("scenario.json", scenario.dump()); }
  // The requests of method `method` the stand-in received.
  std::vector<json> requests(const std::string& method) {
    std::vector<json> out;
    for (const json& entry : log_of(home_.path())) {
      // The contains check must come first: the log also has entries that are not requests, and
      // reading a missing key of a const json value is not allowed.
      if (entry.contains("request") && entry["request"]["method"] == method) out.push_back(entry["request"]);
    }
    return out;
  }
  AccountOutcome<std::vector<ModelInfo>> models() { return codex_models(kCodex, home_.path()); }
  TempDir home_;
};

// The label joins email and plan with " · " and leaves out a part that is missing, empty or not
// text: an empty email with "pro" gives "pro", and an email of 7 without a plan gives an account
// with no label. A null account or an unknown type means signed out.
TEST_F(CodexStandIn, StatusOfEachAccount) {
  struct Case {
    const char* account;
    AccountMethod want;
  };
  const Case cases[] = {
      {R"({"type":"apiKey"})", AccountMethod::api_key()},
      {R"({"type":"chatgpt","email":"a@b.example","planType":"plus"})", AccountMethod::account("a@b.example · plus")},
      {R"({"type":"chatgpt","planType":"plus"})", AccountMethod::account("plus")},
      {R"({"type":"chatgpt","email":"","planType":"pro"})", AccountMethod::account("pro")},
      {R"({"type":"chatgpt","email":7})", AccountMethod::account()},
      {R"({"type":"other"})", AccountMethod::signed_out()},
      {"null", AccountMethod::signed_out()},
  };
  for (const Case& c : cases) {
    home_.write("account.json", c.account);
    auto found = codex_status(kCodex, home_.path());
    ASSERT_TRUE(found) << c.account << ": " << text_of(found.error);
    EXPECT_EQ(*found, c.want) << c.account;
  }
  // Both requests are taken from the last run. The comparison is of whole JSON values, so an extra
  // or missing field fails it while the order of keys does not matter.
  json init = requests("initialize").back();
  EXPECT_EQ(init["params"], json::parse(R"({"capabilities":{"experimentalApi":true,"requestAttestation":false},
      "clientInfo":{"name":"quillo","title":"Quillo","version":"0.1.0"}})"));
  EXPECT_EQ(requests("account/read").back()["params"], json::object());
}

TEST_F(CodexStandIn, ExchangeErrorsAndTimeOut) {
  // An error reply: the method, then at most 80 characters of the message.
  std::string message;
  // Each é takes two bytes in UTF-8, so the limit of 80 characters shows up below as the first 160
  // bytes. Cutting at 80 bytes would leave only 40 of them.
  for (int i = 0; i < 200; ++i) message += "é";
  // Both requests are answered with an error, and the one reported must be that of account/read.
  given({{"error", {{"code", 1}, {"message", message}}}, {"initialize_error", true}});
  auto failed = codex_status(kCodex, home_.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error, AccountError::failed("Codex", "account/read failed (" + message.substr(0, 160) + ")"));

  // An initialize error alone does not matter.
  given({{"initialize_error", true}});
  home_.write("account.json", R"({"type":"apiKey"})");
  auto found = codex_status(kCodex, home_.path());
  ASSERT_TRUE(found) << text_of(found.error);
  EXPECT_EQ(*found, AccountMethod::api_key());

  given({{"hang", true}});
  // This goes to the exchange beneath the status call, where the time limit is passed directly.
  auto hung = app_server_call(kCodex, home_.path(), "account/read", json::object(), kShort);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error.text(), "the Codex runtime did not answer");
  EXPECT_TRUE(quillo_test::process_gone(last_pid(home_.path())));
}

TEST_F(CodexStandIn, LogoutRemovesTheAccount) {
  home_.write("account.json", R"({"type":"apiKey"})");
  ASSERT_TRUE(codex_logout(kCodex, home_.path()));
  EXPECT_FALSE(fs::exists(home_ / "account.json"));
}

// Builds an entry with every field the reader needs. The "extra" key checks that unknown fields
// are ignored, and the name made from the id lets a test see which entry a result came from.
json model(const std::string& id, bool is_default = false, bool hidden = false) {
  return {{"model", id}, {"displayName", "Name " + id}, {"hidden", hidden}, {"isDefault", is_default}, {"extra", 1}};
}

TEST_F(CodexStandIn, ModelsAcrossPages) {
  // Pages are looked up by cursor, with "" standing for the first request, whose cursor is null.
  // The hidden entry and the one with a blank id are dropped. Ids are compared without outer
  // spaces, so "b" on the second page repeats " b " and is left out, though the first spelling is
  // kept. The first "a" also wins, and with it its non-default flag. Defaults then move to the
  // front with their order unchanged: d1, d2, a, " b ", c.
  given({{"pages",
          {{"", {{"data", {model("a"), model(" b "), model("hid", false, true), model("   ")}}, {"nextCursor", "p2"}}},
           {"p2",
            {{"data", {model("a", true), model("b"), model("d1", true), model("c"), model("d2", true)}},
             {"nextCursor", ""}}}}}});
  auto found = models();
  ASSERT_TRUE(found) << text_of(found.error);
  std::vector<std::string> ids;
  for (const ModelInfo& m : *found) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d2", "a", " b ", "c"}));
  EXPECT_EQ(found->front().name, "Name d1");
  // The list carries no window size, and 0 is what such a model gets.
  EXPECT_EQ(found->front().context_window, 0u);

  auto pages = requests("model/list");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]["params"], json::parse(R"({"cursor":null,"limit":100,"includeHidden":false})"));
  EXPECT_EQ(pages[1]["params"]["cursor"], "p2");
}

// In the first row page "p2" names itself as the next one, which would loop for ever without a
// check on cursors already seen. The second lacks a display name and the third has a number as
// cursor; either spoils the whole answer, not just one entry. In the last the list is well formed
// and ends with a null cursor, but its only model is hidden, and an empty result is an error.
TEST_F(CodexStandIn, ModelListFailures) {
  const json one_page = {{"data", {model("a")}}, {"nextCursor", "p2"}};
  struct Case {
    json scenario;
    std::string want;
  };
  const Case cases[] = {
      {{{"pages", {{"", one_page}, {"p2", one_page}}}}, "the Codex runtime failed: model catalog repeated a pagination cursor"},
      {{{"pages", {{"", {{"data", {{{"model", "a"}, {"hidden", false}, {"isDefault", true}}}}}}}}},
       "the Codex runtime failed: model catalog returned an invalid response"},
      {{{"pages", {{"", {{"data", {model("a")}}, {"nextCursor", 3}}}}}},
       "the Codex runtime failed: model catalog returned an invalid response"},
      {{{"pages", {{"", {{"data", {model("h", true, true)}}, {"nextCursor", nullptr}}}}}},
       "the Codex runtime failed: no models are available for this account; refresh or sign in again"},
  };
  for (const Case& c : cases) {
    given(c.scenario);
    auto found = models();
    ASSERT_FALSE(found) << c.scenario.dump();
    EXPECT_EQ(found.error.text(), c.want);
  }
}

// Each cursor is new here, so the check for repeated ones cannot end the loop and the page count
// has to. Sixteen pages are asked for and a seventeenth is not.
TEST_F(CodexStandIn, AFreshCursorOnEveryPageStopsAtSixteen) {
  given({{"endless", true}});
  auto found = models();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error.text(), "the Codex runtime failed: model catalog exceeded its page limit");
  EXPECT_EQ(requests("model/list").size(), 16u);
}

TEST_F(CodexStandIn, PagingStopsAtItsTimeLimit) {
  given({{"endless", true}});
  Limits limits;
  // A limit of zero has already passed when paging begins, so the call gives up before its first
  // model/list request. The error names the model catalog, unlike the time-out of a single
  // exchange.
  limits.paging = 0ms;
  auto found = codex_models(kCodex, home_.path(), limits);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error.text(), "the Codex model catalog runtime did not answer");
  EXPECT_TRUE(requests("model/list").empty());
}

}  // namespace

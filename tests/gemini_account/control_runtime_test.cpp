// The Google control runtime: the catalog reader and the error codes as tables, and
// runs against the control stand-in of tests/fixtures/resources (run by node through
// the bun stand-in), which plays a scenario and logs its arguments and environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/gemini_account/account_store.h"
#include "core/gemini_account/control_runtime.h"
#include "core/util/json.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::gemini_account;
using quillo_core::util::CancelToken;
using quillo_core::util::json;
using namespace std::chrono_literals;

// Checks the control runtime in two ways: parse_catalog, control_error and CancelToken are called
// directly with tables of input, while run_control starts a real child process that plays a
// script. For the second, the fixture's run() writes the scenario into the config folder and calls
// run_control, and log() then reads what the child recorded there. The log grows over the runs of
// one test, and one token serves them all, so a test that cancels it gets the cancelled error from
// its later runs too.
const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";
constexpr const char* kEpoch = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// The messages are spelled out here rather than taken from the runtime's header, so a change of
// wording in the runtime fails these tables.
constexpr const char* kGeneric = "Google could not complete this request. Check the account and project, then retry.";
constexpr const char* kQuota = "Google account quota is unavailable. Retry later or explicitly choose another connection.";
constexpr const char* kProjectRequired =
    "Google requires an eligible Cloud project. Enter its project ID and reconnect.";

// Folds a result into one string, so that a table row can state a catalog or an error in the same
// column. A row without a context window shows as 0: {"id":"b","name":"B"} becomes "b|B|0;".
std::string shown(const quillo_core::util::Outcome<std::vector<ModelInfo>>& models) {
  if (!models) return models.error;
  std::string text;
  for (const auto& m : *models) text += m.id + "|" + m.name + "|" + std::to_string(m.context_window) + ";";
  return text;
}

TEST(GoogleCatalog, RowsTable) {
  // Gives each row its own id, m0, m1 and so on. A repeated id is dropped by the reader, so equal
  // ids would hide the row limit that this is meant to reach.
  auto rows = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + R"(","name":"M"})";
    return text + "]";
  };
  struct Case {
    std::string output;
    std::string expected;
  };
  // Rows may be objects, where unknown keys are ignored, or arrays of two or three items. Of two
  // rows with the same id the first wins, but the same key twice within one row refuses the
  // catalog. One bad row refuses the whole output. An id of 200 characters passes and one of 201
  // does not. A name keeps its outer spaces, yet one made only of spaces is refused. Too many rows
  // give the same error as no rows, not the one for invalid output.
  const Case cases[] = {
      {R"( [{"id":"gemini-2.5-pro","name":"Gemini 2.5 Pro","context_window":1048576,"extra":true}] )",
       "gemini-2.5-pro|Gemini 2.5 Pro|1048576;"},
      {R"([["a.b/c:d[1]_e-f"," Spaced name "],["b","B",7]])", "a.b/c:d[1]_e-f| Spaced name |0;b|B|7;"},
      {R"([{"id":"a","name":"First"},{"id":"b","name":"B"},{"id":"a","name":"Second"}])", "a|First|0;b|B|0;"},
      {R"([{"id":"a","name":"A","context_window":0}])", "a|A|0;"},
      {"[]", kCatalogEmpty},
      {rows(513), kCatalogEmpty},
      {R"([{"id":")" + std::string(201, 'a') + R"(","name":"A"}])", kCatalogInvalid},
      {R"([{"id":")" + std::string(200, 'a') + R"(","name":"A"}])", std::string(200, 'a') + "|A|0;"},
      {R"([{"id":"a b","name":"A"}])", kCatalogInvalid},
      {R"([{"id":"","name":"A"}])", kCatalogInvalid},
      {R"([{"id":"a","name":"   "}])", kCatalogInvalid},
      {R"([{"id":"a","name":"A\tB"}])", kCatalogInvalid},
      {R"([{"id":"a","name":"A\u0085B"}])", kCatalogInvalid},
      {R"([{"id":"a","name":")" + std::string(241, 'n') + R"("}])", kCatalogInvalid},
      {R"([{"id":"a","name":"A","context_window":null}])", kCatalogInvalid},
      {R"([{"id":"a","name":"A","context_window":-1}])", kCatalogInvalid},
      {R"([{"id":"a","name":"A","context_window":1.5}])", kCatalogInvalid},
      {R"([{"id":"a","name":"A","id":"b"}])", kCatalogInvalid},
      {R"([{"id":"a"}])", kCatalogInvalid},
      {R"([["a"]])", kCatalogInvalid},
      {R"([["a","A",1,2]])", kCatalogInvalid},
      {R"([7])", kCatalogInvalid},
      {R"({"id":"a","name":"A"})", kCatalogInvalid},
      {R"([{"id":"a","name":"A"}] x)", kCatalogInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(parse_catalog(c.output)), c.expected) << c.output;
  // Together with the 513 rows refused above, this pins the limit at exactly 512.
  EXPECT_EQ(parse_catalog(rows(512))->size(), 512u);
}

TEST(GoogleControlError, CodesTable) {
  // Codes match exactly: another case or a leading space falls through to the general message, as
  // does an empty code. Several codes may share one message.
  const std::pair<const char*, const char*> cases[] = {
      {"quota", kQuota},
      {"gemini_quota_exceeded", kQuota},
      {"permission_denied",
       "This account or project is not eligible for Gemini Code Assist. Check its assigned license."},
      {"auth_required", "Google sign-in has expired. Reconnect in Settings."},
      {"gemini_timeout", "Google sign-in timed out. Click Sign in with Google to try again."},
      {"gemini_project_required", kProjectRequired},
      {"gemini_cancelled", "Google sign-in cancelled."},
      {"gemini_protocol_error", "Quillo could not start Google sign-in. Update Quillo and try again."},
      {"gemini_runtime_unavailable", "The Google runtime is unavailable. Repair or update Quillo."},
      {"gemini_managed_policy", "A managed Google policy conflicts with Quillo isolation. Contact your administrator."},
      {"gemini_environment_conflict",
       "An environment file conflicts with the isolated Google runtime. Remove it from Quillo private runtime storage "
       "or contact support."},
      {"QUOTA", kGeneric},
      {" quota", kGeneric},
      {"", kGeneric},
  };
  for (const auto& [code, message] : cases) EXPECT_EQ(control_error(code), message) << code;
}

TEST(GoogleCancellation, WaitsOnlyForARunThatHasNotEnded) {
  auto never_run = std::make_shared<CancelToken>();
  // No Completion was ever made for this token, so the wait runs out after 20 ms and reports
  // false. The token is cancelled all the same.
  EXPECT_FALSE(never_run->cancel_and_wait(20ms));
  EXPECT_TRUE(never_run->is_cancelled());

  // A Completion marks its run as ended when it is destroyed, here at the closing brace. The later
  // wait can therefore succeed with no time allowed.
  auto finished = std::make_shared<CancelToken>();
  { CancelToken::Completion run(finished); }
  EXPECT_TRUE(finished->cancel_and_wait(0ms));
}

class GoogleControlRun : public ::testing::Test {
 protected:
  quillo_test::TempDir tmp;
  // Canonical, because the temp folder may itself be reached through a link and run_control
  // refuses a home that is a link. The members below build on this one, so it has to be declared
  // before them.
  fs::path config = fs::canonical(tmp.path()) / "config";
  fs::path home = config / "gemini-account/epochs" / kEpoch;
  ControlRuntime runtime{kResources / "bun/bun", kResources / "sidecar/src/gemini-control.ts",
                         kResources / "node/node", kResources / "gemini/bundle/gemini.js"};
  std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>();
  int progress_calls = 0;

  // Creating the home also creates the config folder above it, which run() needs: an ofstream
  // makes no folders.
  void SetUp() override { fs::create_directories(home); }

  // Replaces the scenario file and runs to the end on the calling thread. Without a progress
  // action of its own the test gets one that counts into progress_calls; a given action is used
  // instead and not counted.
  quillo_core::util::Outcome<std::string> run(ControlMode mode, const json& scenario,
                                              std::optional<std::string_view> project = std::nullopt,
                                              std::chrono::milliseconds deadline = 30s, ProgressAction progress = {}) {
    std::ofstream(config / "gemini-scenario.json") << scenario.dump();
    if (!progress) progress = [this] { ++progress_calls; };
    return run_control(runtime, mode, home, project, token, deadline, progress);
  }
  // What the stand-in logged, one entry per start.
  std::vector<json> log() const {
    std::vector<json> entries;
    // If nothing was started there is no log file, the first getline fails and the list is empty.
    // Tests use that to prove that no process ran.
    std::ifstream in(config / "fixture-log/gemini.jsonl");
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
  }
  // The "ok: " prefix keeps output that happens to read like an error message from passing for
  // that error.
  static std::string shown(const quillo_core::util::Outcome<std::string>& outcome) {
    return outcome ? "ok: " + *outcome : std::string(outcome.error);
  }
};

TEST_F(GoogleControlRun, CancelledTokenStartsNothing) {
  token->cancel();
  for (ControlMode mode : {ControlMode::Login, ControlMode::Models}) {
    EXPECT_EQ(shown(run(mode, json::object())), kControlCancelled);
  }
  EXPECT_TRUE(log().empty());
  // Even the refused runs marked the token as ended. With no run at all, this would be false.
  EXPECT_TRUE(token->cancel_and_wait(0ms));
}

TEST_F(GoogleControlRun, RefusesPathsAndProjectsBeforeStarting) {
  // A relative path is refused although the same file exists under the resources.
  runtime.node = "node/node";
  EXPECT_EQ(shown(run(ControlMode::Models, json::object())), kControlNeedsBundledRuntime);
  // Put back before the next check, so that only the project is wrong there.
  runtime.node = kResources / "node/node";
  EXPECT_EQ(shown(run(ControlMode::Models, json::object(), "Not A Project")), kInvalidProject);
  fs::create_directory_symlink(home, config / "link");
  home = config / "link";
  EXPECT_FALSE(run(ControlMode::Models, json::object()));
  EXPECT_TRUE(log().empty());
  // An absolute path to nothing passes the path checks, so the failure comes from the start
  // itself. The home must be the real folder again, or the link would be refused first.
  runtime.bun = config / "missing-bun";
  home = config / "gemini-account/epochs" / kEpoch;
  EXPECT_EQ(shown(run(ControlMode::Models, json::object())), kControlNotStarted);
}

TEST_F(GoogleControlRun, LoginOutcomes) {
  const std::string progress = R"({"kind":"auth_progress","url":"ignored"})"
                               "\n";
  const std::string done = R"({"kind":"auth_done","data":"google-gemini-cli"})";
  struct Case {
    const char* name;
    json scenario;
    std::string expected;
    int progress_calls;
  };
  // Only lines with their line feed count, so a done message cut off before it leaves the sign-in
  // incomplete. An error outranks an earlier done, and the last error wins. The rows with "hang"
  // show that a bad line ends the run at once; waiting for the deadline would give the timeout
  // error instead. Error text from a failed exit is trimmed before lookup, but its length counts
  // untrimmed: 16 characters and 284 spaces make 300, which is too long to be taken as a code.
  const Case cases[] = {
      {"done", {{"creds", true}, {"stdout", progress + done + "\n"}}, "ok: " + progress + done + "\n", 1},
      {"no final line feed", {{"stdout", progress + done}}, kSignInIncomplete, 1},
      {"no done", {{"stdout", progress}}, kSignInIncomplete, 1},
      {"error after done",
       {{"stdout", done + "\n" + R"({"kind":"auth_error","data":"gemini_timeout"})" + "\n" +
                       R"({"kind":"auth_error","data":"quota"})" + "\n"}},
       kQuota, 0},
      {"error with no text code", {{"stdout", R"({"kind":"auth_error","data":7})" "\n"}}, kGeneric, 0},
      {"wrong done data", {{"stdout", R"({"kind":"auth_done","data":"google"})" "\n"}, {"hang", true}},
       kControlInvalidResponse, 0},
      {"unknown kind", {{"stdout", progress + R"({"kind":"auth_other"})" "\n"}, {"hang", true}},
       kControlInvalidResponse, 1},
      {"empty line", {{"stdout", "\n"}, {"hang", true}}, kControlInvalidResponse, 0},
      {"failed exit with a code", {{"stderr", " project_required \n"}, {"exit", 1}}, kProjectRequired, 0},
      {"failed exit with a long text",
       {{"stderr", "project_required" + std::string(284, ' ')}, {"exit", 1}},
       kGeneric, 0},
      {"failed exit after done", {{"stdout", done + "\n"}, {"exit", 3}}, kGeneric, 0},
  };
  for (const auto& c : cases) {
    progress_calls = 0;
    EXPECT_EQ(shown(run(ControlMode::Login, c.scenario, std::nullopt, 30s)), c.expected) << c.name;
    EXPECT_EQ(progress_calls, c.progress_calls) << c.name;
  }
  // The credentials from the first row are still there after the later failures: run_control does
  // not remove them, its caller does.
  struct stat st {};
  ASSERT_EQ(::stat((home / ".gemini/oauth_creds.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(GoogleControlRun, OutputCapAndLingeringRuntime) {
  auto exact = run(ControlMode::Models, {{"stdout_bytes", kControlOutputCap}});
  ASSERT_TRUE(exact) << exact.error;
  EXPECT_EQ(exact->size(), kControlOutputCap);
  // The child hangs after one byte too many, so the error has to come from the overflow and not
  // from the child's end.
  EXPECT_EQ(shown(run(ControlMode::Models, {{"stdout_bytes", kControlOutputCap + 1}, {"hang", true}})),
            kControlTooLarge);
  // Complete output is not enough: the child closes its output but stays alive, and the run waits
  // for its exit until the deadline.
  EXPECT_EQ(shown(run(ControlMode::Models, {{"stdout", "[]"}, {"close_and_linger", true}}, std::nullopt, 300ms)),
            kControlTimedOut);
  EXPECT_EQ(shown(run(ControlMode::Models, {{"hang", true}}, std::nullopt, 300ms)), kControlTimedOut);
}

TEST_F(GoogleControlRun, CancellingEndsTheWholeGroup) {
  std::promise<pid_t> started;
  // Runs on the run's own thread, once the child has printed its progress line. The scenario
  // prints just one, since a second set_value would throw. If the pid file can't be read, pid
  // stays 0 and the check below fails.
  auto progress = [&] {
    std::ifstream pid_file(config / "fixture-log/grandchild.pid");
    pid_t pid = 0;
    pid_file >> pid;
    started.set_value(pid);
  };
  // run() blocks until the child has ended, so it needs a thread of its own while this one
  // cancels.
  auto result = std::async(std::launch::async, [&] {
    return run(ControlMode::Login, {{"grandchild", true}, {"stdout_after", R"({"kind":"auth_progress"})" "\n"}},
               std::nullopt, 30s, progress);
  });
  pid_t grandchild = started.get_future().get();
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(token->cancel_and_wait(5s));
  EXPECT_EQ(shown(result.get()), kControlCancelled);
  // Ending only the direct child would leave this process running.
  EXPECT_TRUE(quillo_test::process_ends(grandchild));
}

TEST_F(GoogleControlRun, ClearedEnvironmentAndArguments) {
  ASSERT_TRUE(run(ControlMode::Models, json::object()));
  ASSERT_TRUE(run(ControlMode::Login, {{"stdout", R"({"kind":"auth_done","data":"google-gemini-cli"})" "\n"}},
                  "  my-project-7 "));
  auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  // Compared as a whole, so a variable inherited from the test's own environment fails the test.
  const json env = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "en_US.UTF-8"}};
  EXPECT_EQ(entries[0]["env"], env);
  EXPECT_EQ(entries[1]["env"], env);
  const std::vector<std::string> common{"--home", home.string(), "--node", runtime.node.string(),
                                        "--cli", runtime.gemini_bundle.string()};
  std::vector<std::string> models{"--mode", "models"};
  models.insert(models.end(), common.begin(), common.end());
  std::vector<std::string> login{"--mode", "login"};
  login.insert(login.end(), common.begin(), common.end());
  // The project goes last, trimmed of the spaces it was passed with. The models run had none and
  // gets no such argument.
  login.insert(login.end(), {"--project", "my-project-7"});
  EXPECT_EQ(entries[0]["args"].get<std::vector<std::string>>(), models);
  EXPECT_EQ(entries[1]["args"].get<std::vector<std::string>>(), login);
}

}  // namespace

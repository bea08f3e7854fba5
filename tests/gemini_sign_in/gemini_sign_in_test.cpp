// The Google sign-in, its cancellation and the Google stops through the headless
// dispatcher, with the fixture resources as the resource folder: the Google control
// runtime is its stand-in (tests/fixtures/resources/sidecar/src/gemini-control.ts,
// scripted by <config>/gemini-scenario.json) and the Google engine's agent host is
// the host stand-in. Also the Google prompt's refusals and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/agents/gemini_login.h"
#include "app/agents/host_prompt.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/live_agent_processes.h"
#include "app/agents/sign_in.h"
#include "core/config/config.h"
#include "core/documents/document_service.h"
#include "core/gemini_account/account_store.h"
#include "core/secrets/secrets.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/memory_secrets.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace gemini = quillo_core::gemini_account;
using namespace quillo_app;
using namespace std::chrono_literals;
using quillo_core::util::json;
using quillo_core::util::ScopedEnv;
using quillo_test::Headless;
using quillo_test::Result;
using quillo_test::TempDir;

// Drives the Google sign-in and Google prompts from the app's commands down to child processes
// that play a script. A test writes its scenario first, then dispatches a command; the sign-in
// goes on in the background, so the test waits for an event or for the state to settle before it
// checks. Results are read from four places: the event stream, the shared agent state, the logs of
// the child processes and the account store on disk. The prompt tests reuse the same fixture with
// a vault, a Google profile and a connection made by hand.
const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";
const fs::path kClaude = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/claude";
const fs::path kCodex = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/codex";
// Both lines carry their line feed, because the control runtime does not count a last line without
// one.
const std::string kProgressLine = R"({"kind":"auth_progress"})"
                                  "\n";
const std::string kDoneLine = R"({"kind":"auth_done","data":"google-gemini-cli"})"
                              "\n";

// One sign-in event without its session id. The defaulted comparison lets tests compare whole
// event lists and count equal events.
struct AuthEvent {
  std::string kind;
  std::string data;
  bool operator==(const AuthEvent&) const = default;
};
// Lets a failed comparison print readable events.
std::ostream& operator<<(std::ostream& out, const AuthEvent& e) { return out << e.kind << ": " << e.data; }

// The text comes from the app: the scripted progress line has no data of its own.
const AuthEvent kProgress{"auth_progress", kGoogleSignInProgress};
const AuthEvent kDone{"auth_done", "google-gemini-cli"};
const AuthEvent kCancelled{"auth_error", kGoogleSignInCancelled};

using quillo_test::eventually;

class GoogleSignIn : public testing::Test {
 protected:
  static void SetUpTestSuite() { runtime_locations::RESOURCE_DIR.set(kResources); }

  // The members, h_ among them, are built before this body runs, so the variables reach only what
  // reads them later.
  GoogleSignIn() {
    env_.set("QUILLO_CONFIG_DIR", config_.path().string())
        .set("HOME", home_.path().string())
        .set("QUILLO_CLAUDE_BIN", kClaude.string())
        .set("QUILLO_CODEX_BIN", kCodex.string());
    // Cleared so that values from the developer's shell can't change which programs or mode the
    // tests use.
    for (const char* name : {"QUILLO_AGENT_MODE", "QUILLO_BUN_BIN", "QUILLO_SIDECAR_MAIN", "QUILLO_DEV_BUILD"}) {
      env_.unset(name);
    }
  }
  ~GoogleSignIn() override {
    // Nothing of a test outlives it.
    (void)cancel_gemini_operations(h_.agent_runtime(), nullptr, GoogleStop::AllAtExit);
    // cancel_login only hands over the Claude sign-in that was waiting, if there is one; ending it
    // is a separate step.
    if (auto taken = cancel_login(*h_.agent_runtime(), h_.app())) end_claude_login(std::move(*taken));
    quillo_test::stop_agent_hosts(h_.agent_runtime());
  }

  // Replaces the script for the next control run, so it has to be called before start(). A run
  // that already hangs keeps to the script it began with.
  void scenario(const json& s) { config_.write("gemini-scenario.json", s.dump()); }
  void open_vault() {
    vault_.write("notes/a.md", "# A\n");
    Result opened = h_.dispatch("open_vault", {{"path", vault_.path().string()}});
    ASSERT_TRUE(opened.ok()) << opened.error();
  }

  // Gives the full history since the test began. Claude and Codex sign-ins use the same session
  // id, so tests that mix providers, or sign in twice, cut off the earlier events by count.
  std::vector<AuthEvent> events() {
    std::vector<AuthEvent> out;
    for (const auto& e : h_.app().events("agent:stream")) {
      if (e.payload["session_id"] == "provider-auth") out.push_back({e.payload["kind"], e.payload["data"]});
    }
    return out;
  }
  std::size_t count(const AuthEvent& wanted) {
    auto all = events();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), wanted));
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void await(const AuthEvent& wanted, std::size_t n = 1) {
    ASSERT_TRUE(eventually([&] { return count(wanted) >= n; })) << "no " << wanted;
  }
  // Waits until the sign-in has ended (no record, nothing reserved) and gives its events.
  std::vector<AuthEvent> settled() {
    EXPECT_TRUE(eventually([&] {
      // Both must be clear. A sign-in is first a reservation with a pending cancel flag and only
      // later a login record, so checking the record alone could pass before the run has even
      // begun.
      auto s = quillo_test::agent_state(h_.agent_runtime());
      return !s->gemini_login && !s->gemini_pending.pending_cancel;
    }));
    return events();
  }
  bool busy() { return quillo_test::agent_state(h_.agent_runtime())->gemini_pending.busy; }

  // The control runs the stand-in logged, in order.
  std::vector<json> runs() const {
    std::vector<json> out;
    std::ifstream in(config_ / "fixture-log/gemini.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // The runtime home a logged run was given, or an empty path if it had no such argument.
  static fs::path home_of(const json& run) {
    const auto& args = run["args"];
    auto at = std::find(args.begin(), args.end(), "--home");
    return at == args.end() ? fs::path() : fs::path((at + 1)->get<std::string>());
  }
  // The requests the agent host stand-in received.
  std::vector<json> host_lines() const {
    // Each request is JSON text inside a JSON log entry, so it is parsed twice. Entries without a
    // "line" are not requests and are skipped. The false argument makes unreadable text a
    // discarded value instead of an exception.
    std::vector<json> out;
    std::ifstream in(config_ / "fixture-log/main.jsonl");
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line);
      if (entry.contains("line")) out.push_back(json::parse(entry["line"].get<std::string>(), nullptr, false));
    }
    return out;
  }

  gemini::AccountStore store() const { return gemini::AccountStore(config_.path()); }
  // Both an error and the lack of a connection come back as nullopt. The EXPECT tells them apart,
  // so a store that can't be read does not pass for an empty one.
  std::optional<gemini::Connection> saved() const {
    auto s = store().saved();
    EXPECT_TRUE(s) << s.error;
    return s ? *s : std::nullopt;
  }
  bool has_credentials(const fs::path& home) const { return fs::exists(home / ".gemini/oauth_creds.json"); }
  // The one sign-in run is gone, and with it its credentials and any connection; busy is clear.
  void expect_one_run_ended_without_trace() {
    EXPECT_FALSE(busy());
    // An ASSERT, because the lines below index the first run.
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_TRUE(quillo_test::process_gone(runs()[0]["pid"]));
    EXPECT_FALSE(has_credentials(home_of(runs()[0])));
    EXPECT_FALSE(saved());
    EXPECT_FALSE(fs::exists(store().root() / "active.json"));
  }

  // A null project is left out of the arguments altogether and not sent as null.
  Result start(const json& project = nullptr) {
    json args = {{"provider", "google-gemini-cli"}};
    if (!project.is_null()) args["projectId"] = project;
    return h_.dispatch("auth_start", args);
  }

  // Destroyed in reverse order: the app goes first, then the folders it works in, and the
  // environment is restored last.
  ScopedEnv env_;
  TempDir config_;
  TempDir home_;
  TempDir vault_;
  Headless h_{std::make_shared<LiveAgentProcesses>()};
};

TEST_F(GoogleSignIn, ASuccessfulSignInActivatesTheNewConnection) {
  scenario({{"creds", true}, {"stdout", kProgressLine + kDoneLine}});
  // Filled beforehand, so that the check below can see the successful sign-in clear it.
  quillo_test::agent_state(h_.agent_runtime())->status_cache.emplace();
  Result started = start(" my-project-1 ");
  ASSERT_TRUE(started.ok()) << started.error();
  auto all = settled();
  EXPECT_EQ(all, (std::vector<AuthEvent>{kProgress, kDone}));
  EXPECT_FALSE(busy());
  EXPECT_FALSE(quillo_test::agent_state(h_.agent_runtime())->status_cache);

  ASSERT_EQ(runs().size(), 1u);
  const json args = runs()[0]["args"];
  // The value of --mode, which comes first.
  EXPECT_EQ(args[1], "login");
  EXPECT_EQ(args[args.size() - 2], "--project");
  EXPECT_EQ(args.back(), "my-project-1");
  auto active = saved();
  ASSERT_TRUE(active);
  // Stored without the spaces it was typed with.
  EXPECT_EQ(active->project_id, "my-project-1");
  // The connection made active is the very one whose home the run signed in to.
  EXPECT_EQ(home_of(runs()[0]), *store().home(*active));
}

TEST_F(GoogleSignIn, FailedSignInsClearTheirCredentials) {
  struct Case {
    json scenario;
    std::string want;
  };
  // Success needs both a done message and saved credentials. The first row lacks the credentials;
  // the last has them but never says done, and fails although its exit is not an error. In the
  // middle row the code from the runtime's line picks the message.
  const Case cases[] = {
      // The runtime said it was done but saved nothing.
      {{{"stdout", kProgressLine + kDoneLine}}, gemini::kNoCredentials},
      {{{"creds", true},
        {"stdout", kProgressLine + R"({"kind":"auth_error","data":"gemini_timeout"})" + "\n"},
        {"exit", 1}},
       "Google sign-in timed out. Click Sign in with Google to try again."},
      {{{"creds", true}, {"stdout", kProgressLine}}, gemini::kSignInIncomplete},
  };
  for (const Case& c : cases) {
    scenario(c.scenario);
    // settled() returns the events of the earlier cases too. Without this count, the error of the
    // case before could pass for this one's.
    const std::size_t before = events().size();
    ASSERT_TRUE(start().ok());
    auto all = settled();
    ASSERT_FALSE(all.size() == before) << c.scenario.dump();
    EXPECT_EQ(all.back(), (AuthEvent{"auth_error", c.want})) << c.scenario.dump();
    EXPECT_FALSE(has_credentials(home_of(runs().back()))) << c.scenario.dump();
    EXPECT_FALSE(saved()) << c.scenario.dump();
    EXPECT_FALSE(busy());
  }
}

TEST_F(GoogleSignIn, ASecondSignInSupersedesTheWaitingOne) {
  // The run stays alive after its progress line, which leaves it waiting when the second sign-in
  // comes.
  scenario({{"creds", true}, {"stdout", kProgressLine}, {"hang", true}});
  ASSERT_TRUE(start().ok());
  await(kProgress);
  const std::size_t before = events().size();

  scenario({{"creds", true}, {"stdout", kProgressLine + kDoneLine}});
  ASSERT_TRUE(start().ok());
  auto all = settled();
  auto later = std::vector<AuthEvent>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // Only the new run's events: the one it replaced ends without a cancelled event.
  EXPECT_EQ(later, (std::vector<AuthEvent>{kProgress, kDone}));

  auto logged = runs();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(quillo_test::process_gone(logged[0]["pid"]));
  EXPECT_FALSE(has_credentials(home_of(logged[0])));
  auto active = saved();
  ASSERT_TRUE(active);
  // The connection belongs to the second run, while the first run's home has lost its credentials.
  EXPECT_EQ(home_of(logged[1]), *store().home(*active));
  EXPECT_FALSE(busy());
}

TEST_F(GoogleSignIn, CancelWhileWaitingStopsTheRunWithOneEvent) {
  scenario({{"creds", true}, {"stdout", kProgressLine}, {"hang", true}});
  ASSERT_TRUE(start().ok());
  await(kProgress);
  Result cancelled = h_.dispatch("auth_cancel");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  // Compares the whole history, so a second cancelled event, or an error from the stopped run,
  // would fail here.
  EXPECT_EQ(settled(), (std::vector<AuthEvent>{kProgress, kCancelled}));
  expect_one_run_ended_without_trace();
}

TEST_F(GoogleSignIn, SignOutWhileWaitingEndsTheRunAndRemovesTheConnection) {
  // Two records that the Google sign-out must leave alone: another provider's key, and an auth
  // file that has an entry under the Google provider's own name.
  const quillo_core::secrets::SecretKey key{std::string(quillo_core::secrets::kAppService), "provider:anthropic"};
  quillo_test::memory_secrets().put(key, "sk-ant");
  const fs::path auth = config_.write("pi/auth.json", R"({"google-gemini-cli": {"type": "oauth"}})");
  scenario({{"creds", true}, {"stdout", kProgressLine}, {"hang", true}});
  ASSERT_TRUE(start().ok());
  await(kProgress);

  Result out = h_.dispatch("sign_out", {{"provider", "google-gemini-cli"}});
  ASSERT_TRUE(out.ok()) << out.error();
  // Unlike auth_cancel, signing out stops the run without sending a cancelled event.
  EXPECT_EQ(settled(), (std::vector<AuthEvent>{kProgress}));
  expect_one_run_ended_without_trace();
  EXPECT_EQ(quillo_test::memory_secrets().stored(key), "sk-ant");
  EXPECT_EQ(quillo_test::read_file(auth), R"({"google-gemini-cli": {"type": "oauth"}})");

  // Nothing left to stop: it succeeds all the same.
  EXPECT_TRUE(h_.dispatch("sign_out", {{"provider", "google-gemini-cli"}}).ok());
  EXPECT_FALSE(busy());
  // The secret store is reached through a function and not owned by the fixture, so it is emptied
  // here to keep the key from later tests.
  quillo_test::memory_secrets().reset();
}

TEST_F(GoogleSignIn, CancelBetweenTheReservationAndTheRunStartsNothing) {
  auto runtime = gemini_control_runtime();
  ASSERT_TRUE(runtime) << runtime.error;
  // Takes the two steps of a sign-in by hand, reservation and then start, so that the cancel falls
  // exactly between them. The reservation alone already sets busy.
  auto flag = reserve_gemini_pending(*quillo_test::agent_state(h_.agent_runtime()));
  EXPECT_TRUE(busy());

  Result cancelled = h_.dispatch("auth_cancel");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  // There is no run to stop yet, so the cancel shows only on the flag that the start will be
  // given.
  EXPECT_TRUE(flag->is_cancelled());
  EXPECT_FALSE(busy());

  // The start finds its flag already cancelled. It hands the error back to its caller, with no
  // process started and no event sent.
  auto started = start_gemini_login(h_.services().app, h_.agent_runtime(), std::nullopt, flag, *runtime);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error, kGoogleSignInCancelled);
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(busy());
}

TEST_F(GoogleSignIn, RefusesABadProjectBeforeAnything) {
  Result refused = start("Bad_Project");
  // An underscore or a capital is not allowed in a project ID. The refusal comes before the
  // reservation, so busy was never left set.
  EXPECT_EQ(refused.error_text(), gemini::kInvalidProject);
  EXPECT_FALSE(busy());
  EXPECT_TRUE(runs().empty());
}

TEST_F(GoogleSignIn, EndsTheOtherSignInsAndIsEndedByThem) {
  open_vault();
  // A Codex sign-in in the account host, then a Claude sign-in waiting for its code;
  // both have said so (the host's progress line comes on its own thread) before the
  // Google sign-in starts.
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "openai-codex"}}).ok());
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
  ASSERT_TRUE(eventually([&] {
    auto all = events();
    const AuthEvent codex{"auth_progress", "codex sign-in started"};
    return std::any_of(all.begin(), all.end(), [](const AuthEvent& e) { return e.kind == "auth_prompt"; }) &&
           std::find(all.begin(), all.end(), codex) != all.end();
  }));
  const std::size_t before = events().size();

  scenario({{"creds", true}, {"stdout", kProgressLine}, {"hang", true}});
  ASSERT_TRUE(start().ok());
  await(kProgress);
  EXPECT_FALSE(quillo_test::agent_state(h_.agent_runtime())->claude_login);
  auto after = events();
  // The Codex and Claude sign-ins end silently: from the count on, the stream holds nothing but
  // Google's progress.
  EXPECT_EQ(std::vector<AuthEvent>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
            std::vector<AuthEvent>{kProgress});
  // The cancel reaches the agent host as a request to another process, which may log it after
  // Google's progress has arrived, so this waits.
  ASSERT_TRUE(eventually([&] {
    auto lines = host_lines();
    return std::any_of(lines.begin(), lines.end(), [](const json& l) { return l.value("method", "") == "auth.cancel"; });
  }));

  // An Anthropic sign-in now ends the waiting Google one.
  ASSERT_TRUE(h_.dispatch("auth_start", {{"provider", "anthropic"}}).ok());
  // Here the Google sign-in does report that it was cancelled, unlike when a second Google sign-in
  // replaces it.
  await(kCancelled);
  EXPECT_TRUE(quillo_test::process_gone(runs().at(0)["pid"]));
  EXPECT_FALSE(has_credentials(home_of(runs()[0])));
  EXPECT_FALSE(busy());
}

TEST_F(GoogleSignIn, OpeningAVaultStopsASignIn) {
  scenario({{"creds", true}, {"stdout", kProgressLine}, {"hang", true}});
  ASSERT_TRUE(start().ok());
  await(kProgress);
  open_vault();
  // Checked with no wait: when the vault has opened, the run has ended and its event is already
  // out.
  EXPECT_EQ(events().back(), kCancelled);
  EXPECT_EQ(count(kCancelled), 1u);
  EXPECT_TRUE(quillo_test::process_gone(runs().at(0)["pid"]));
  EXPECT_FALSE(has_credentials(home_of(runs()[0])));
  EXPECT_FALSE(busy());
}

TEST_F(GoogleSignIn, ATransitionUnderWayRefusesTheNextOnes) {
  LoginLimits limits;
  // Keeps the bounded wait short, so that the sign-in and sign-out below are refused almost at
  // once.
  limits.gemini.turn_wait = 1ms;
  h_.set_agent_runtime(std::make_shared<AgentRuntime>(limits));
  vault_.write("notes/a.md", "# A\n");
  // Another transition (a stop, say) holds the Google turn until released.
  std::promise<void> held;
  std::promise<void> release;
  // The runtime is captured by value, so the thread holds its own reference. The turn lasts until
  // the lambda returns.
  std::thread under_way([&, runtime = h_.agent_runtime()] {
    auto turn = runtime->try_google_turn();
    EXPECT_TRUE(turn);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // Opening a vault, on the window's thread, is refused without waiting for the turn;
  // the sign-in and the sign-out, on workers, after their bounded wait. Nothing ran.
  EXPECT_EQ(h_.dispatch("open_vault", {{"path", vault_.path().string()}}).error_text(), kGoogleBusy);
  // The refusal came before the vault was opened, so no half-made change is left behind.
  EXPECT_TRUE(!h_.services().documents->pinned());
  EXPECT_EQ(start().error_text(), kGoogleBusy);
  EXPECT_EQ(h_.dispatch("sign_out", {{"provider", "google-gemini-cli"}}).error_text(), kGoogleBusy);
  EXPECT_TRUE(runs().empty());
  // The refused commands leave busy set. It is clear again after the sign-out that goes through
  // below.
  EXPECT_TRUE(busy());
  release.set_value();
  // Joining makes sure that the turn has been given back before the vault is opened again.
  under_way.join();

  // Once it ended, they go through.
  open_vault();
  ASSERT_TRUE(h_.dispatch("sign_out", {{"provider", "google-gemini-cli"}}).ok());
  EXPECT_FALSE(busy());
}

TEST_F(GoogleSignIn, AStopMeetingARunThatDoesNotEndKeepsItForTheNextStop) {
  LoginLimits limits;
  limits.gemini.run = 300s;
  // Far shorter than the run's own limit of 300 s, so it is the stop that gives up and not the run
  // that times out.
  limits.gemini.stop_wait = 200ms;
  h_.set_agent_runtime(std::make_shared<AgentRuntime>(limits));
  auto token = std::make_shared<CancelToken>();
  // Stands in for a run that ignores its cancel: the token counts as running for as long as this
  // object lives. No process is involved, and the pointer lets the test choose when the run ends.
  auto running = std::make_unique<CancelToken::Completion>(token);
  // Registered the way a live run would be, so that a stop finds it. The number is just a key that
  // the checks below look up.
  quillo_test::agent_state(h_.agent_runtime())->gemini_cancels[7] = token;

  vault_.write("notes/a.md", "# A\n");
  Result refused = h_.dispatch("open_vault", {{"path", vault_.path().string()}});
  EXPECT_EQ(refused.error_text(), gemini::kStillStopping);
  EXPECT_TRUE(token->is_cancelled());
  {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    // Busy stays set and the token stays registered, so that Google work is still refused and the
    // next stop can wait for the same run.
    EXPECT_TRUE(s->gemini_pending.busy);
    EXPECT_EQ(s->gemini_cancels.count(7), 1u);
  }
  EXPECT_TRUE(!h_.services().documents->pinned());

  running.reset();  // the run ends at last
  // The second attempt finds the run ended, so it drops the token, clears busy and opens the
  // vault.
  open_vault();
  auto s = quillo_test::agent_state(h_.agent_runtime());
  EXPECT_FALSE(s->gemini_pending.busy);
  EXPECT_TRUE(s->gemini_cancels.empty());
}

// ---- Google prompts --------------------------------------------------------------

class GooglePrompt : public GoogleSignIn {
 protected:
  // Prompts need an open document and a saved profile that leads to the Google engine. The
  // connection is left to each test, as one of them checks the refusal without it.
  void SetUp() override {
    open_vault();
    quillo_core::config::Config config;
    config.profiles = {{"google", "google-gemini-cli", "gemini-2.5-pro", std::nullopt,
                        quillo_core::config::AuthMethod::Oauth}};
    config.default_name = "google";
    config.save(config_ / "models.json");
  }

  // A signed-in connection made active, as a finished sign-in leaves it.
  gemini::Connection connect(std::optional<std::string_view> project) {
    // Follows the order of a sign-in: prepare a home, put credentials in it, then activate. A
    // second call makes a new connection that replaces the active one.
    auto made = store().prepare(project);
    EXPECT_TRUE(made) << made.error;
    fs::path creds = *store().home(*made) / ".gemini/oauth_creds.json";
    std::ofstream(creds) << R"({"refresh_token":"test"})";
    // Readable and writable by the owner only, the same mode the control runtime tests expect of
    // saved credentials.
    fs::permissions(creds, fs::perms::owner_read | fs::perms::owner_write);
    auto activated = store().activate(*made);
    EXPECT_TRUE(activated) << activated.error;
    return *made;
  }

  // Extra arguments override the defaults of the same name.
  Result prompt(const std::string& session, json extra = json::object()) {
    json args = {{"session_id", session}, {"prompt", "Edit it."}, {"doc_id", "notes/a.md"}, {"profile_name", "google"}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return h_.dispatch("agent_prompt", args);
  }
};

TEST_F(GooglePrompt, RunsInTheGoogleHostWithTheConnection) {
  const gemini::Connection connection = connect("proj-123");
  Result r = prompt("g1");
  ASSERT_TRUE(r.ok()) << r.error();
  auto stream = h_.app().session_stream("g1");
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream.back()["kind"], "done");

  json params;
  for (const json& line : host_lines()) {
    // Keeps the parameters of the last prompt request. If none was logged, params stays null and
    // the comparisons below fail.
    if (line.value("method", "") == "agent.prompt") params = line["params"];
  }
  EXPECT_EQ(params["engine"], "gemini");
  EXPECT_EQ(params["model"], "gemini-2.5-pro");
  // The host gets the home of the connection that is active, not a path from the profile.
  EXPECT_EQ(params["gemini_home"], store().home(connection)->string());
  EXPECT_EQ(params["gemini_node"], (kResources / "node/node").string());
  EXPECT_EQ(params["gemini_cli"], (kResources / "gemini/bundle/gemini.js").string());
  EXPECT_EQ(params["gemini_project"], "proj-123");
  // The fields of the other engines carry no value in a Google prompt.
  EXPECT_EQ(params["codex_home"], nullptr);
  EXPECT_EQ(params["claude_bin"], nullptr);

  auto s = quillo_test::agent_state(h_.agent_runtime());
  // Google prompts have a host slot of their own, so the account host is not started for them.
  EXPECT_TRUE(s->host_slots[kGoogleHostSlot]);
  EXPECT_FALSE(s->host_slots[kAccountHostSlot]);
}

TEST_F(GooglePrompt, WithoutAProjectSendsNull) {
  connect(std::nullopt);
  ASSERT_TRUE(prompt("g1").ok());
  EXPECT_EQ(h_.app().session_stream("g1").back()["kind"], "done");
  json params;
  for (const json& line : host_lines()) {
    if (line.value("method", "") == "agent.prompt") params = line["params"];
  }
  // No project on the connection means no value here, rather than an empty string.
  EXPECT_EQ(params["gemini_project"], nullptr);
}

TEST_F(GooglePrompt, Refusals) {
  // No connection has been made yet, so this refusal comes from the account store being empty.
  EXPECT_EQ(prompt("g0").error_text(), kGoogleNotConnected);

  connect("proj-123");
  // Set by hand in place of a sign-in under way, and cleared again so that the later refusals have
  // a cause of their own.
  quillo_test::agent_state(h_.agent_runtime())->gemini_pending.busy = true;
  EXPECT_EQ(prompt("g1").error_text(), kGoogleBusy);
  quillo_test::agent_state(h_.agent_runtime())->gemini_pending.busy = false;

  // The connection is replaced after the choice was built.
  quillo_core::config::ModelProfile profile{"google", "google-gemini-cli", "gemini-2.5-pro", std::nullopt,
                                            quillo_core::config::AuthMethod::Oauth};
  // The choice takes up the connection active now, the one with proj-123. Connecting again below
  // leaves it pointing at a connection that is no longer active.
  auto choice = EngineChoice::of(quillo_core::engine::Engine::GeminiCli, profile);
  ASSERT_TRUE(choice) << choice.error;
  connect("proj-456");
  PromptRequest request;
  request.session_id = "g2";
  request.prompt = "Edit it.";
  request.doc_id = "notes/a.md";
  request.conversation = quillo_core::conversation::ConversationRequest{"0b7f9f7e-2c59-4a55-9a4b-1f0d3c7a9e11", ""};
  bool claimed = false;
  // Called directly, because a dispatched prompt would build a fresh choice and so never meet the
  // replaced connection.
  auto refused = host_prompt(h_.services(), request, *choice, "ignored", claimed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, kGoogleChanged);
  // The refusal comes before the turn is claimed, and no turn lock is left that would block the
  // session's next prompt.
  EXPECT_FALSE(claimed);
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->turn_locks.empty());

  // A Google choice without any connection has its own error, distinct from the one for an account
  // that is not connected.
  EngineChoice bare = *choice;
  bare.gemini_connection.reset();
  refused = host_prompt(h_.services(), request, bare, "ignored", claimed);
  EXPECT_EQ(refused.error, kGoogleNotConfigured);
  // Covers the whole test: none of the refused prompts reached the agent host.
  EXPECT_TRUE(host_lines().empty());
}

}  // namespace

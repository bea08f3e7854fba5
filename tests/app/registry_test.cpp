// The command table as a whole: names, where each runs, lookup, the placeholder
// answer, the failure errors per command family, and exactly one answer per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"

namespace {

using namespace quillo_app;
using quillo_test::Headless;

// Pins the shape of the table: 29 synchronous, 49 asynchronous or main-thread, and the 5 ordered
// commands listed below make 83. Adding, removing or moving a command means changing the matching
// number or set here.
TEST(Registry, TableHas83UniqueCommands29Synchronous) {
  auto specs = command_specs();
  ASSERT_EQ(specs.size(), 83u);
  std::set<std::string_view> names;
  std::map<Mode, int> modes;
  for (const auto& s : specs) {
    // insert reports false in `second` when the name is already present, which is how a duplicate
    // is caught.
    EXPECT_TRUE(names.insert(s.name).second) << "twice: " << s.name;
    // A new command shorter or longer than every existing one needs these bounds moved with it.
    EXPECT_GE(s.name.size(), kMinCommandName) << s.name;
    EXPECT_LE(s.name.size(), kMaxCommandName) << s.name;
    // A mode seen for the first time starts at zero, so no entry has to be prepared.
    ++modes[s.mode];
  }
  EXPECT_EQ(modes[Mode::Sync], 29);
  EXPECT_EQ(modes[Mode::Async] + modes[Mode::Main], 49);
  // The commands that write a whole document or page run on the pool, in the order of
  // the main-thread calls.
  std::set<std::string_view> ordered;
  for (const auto& s : specs) {
    if (s.mode == Mode::Ordered) ordered.insert(s.name);
  }
  // Sets compare without regard to table order, so moving a command within the table does not fail
  // this test; changing its mode does.
  EXPECT_EQ(ordered, (std::set<std::string_view>{"write_doc", "journal_doc", "website_list", "website_read",
                                                 "website_save"}));
  // The three native dialogs start on the main thread and answer later.
  std::set<std::string_view> main;
  for (const auto& s : specs) {
    if (s.mode == Mode::Main) main.insert(s.name);
  }
  EXPECT_EQ(main, (std::set<std::string_view>{"choose_document", "pick_word", "save_word"}));
}

// Lookup is exact. The near misses cover swapped letters, one wrong letter, a capital, a trailing
// space, the empty name and a very long one.
TEST(Registry, UnknownNamesAreNotFound) {
  Headless h;
  for (const std::string& name : std::vector<std::string>{"searc",                          // 5 characters
                           "publishing_recovery_revisions",  // 29 characters
                           "serach", "read_dob", "Search", "", "search ", std::string(100000, 'a')}) {
    // The answer repeats the whole name however long it is; only the test's own failure message is
    // cut to 40 characters.
    EXPECT_EQ(h.dispatch(name).error_text(), "Command " + name + " not found") << name.substr(0, 40);
  }
}

TEST(Registry, OpenExternalRefusesWhatItWillNotOpen) {
  Headless h;
  EXPECT_EQ(h.dispatch("open_external", {{"url", "file:///etc/passwd"}}).error_text(),
            "that link is not an https address Quillo will open");
}

// A replaced body changes the agent state and emits an event through its context, and both are
// then read back through the Headless. This shows that the context refers to the shared objects
// and not to copies.
TEST(Registry, ContextCarriesTheSharedState) {
  Headless h;
  h.set_handler("list_profiles", [](Args&, const CommandContext& c, Responder r) {
    // The state's lock is held by a temporary and released at the end of this statement, so the
    // event below is emitted without it.
    cancel_session(*quillo_test::agent_state(c.agent_runtime()), "s1");
    c.app().emit_value("agent:stream", json{{"session_id", "s1"}, {"kind", "done"}, {"data", ""}});
    r(Reply::value(c.name));
  });
  auto r = h.dispatch("list_profiles");
  EXPECT_EQ(r.value(), "list_profiles");
  EXPECT_EQ(quillo_test::agent_state(h.agent_runtime())->session_cancels.count("s1"), 1u);
  ASSERT_EQ(h.app().events("agent:stream").size(), 1u);
  EXPECT_EQ(h.app().events("agent:stream")[0].payload["kind"], "done");
}

// Makes each body throw "boom" and compares the whole error value. The family is not given by the
// name's prefix: brand_loom_set answers with the Orvane text, while brand_loom_read gets the
// general one. Only the general form repeats the exception's message. Most publishing commands
// answer with an object, but publishing_enable_delivery answers with a plain string.
TEST(Registry, FailedWorkAnswersTheFamilysError) {
  // Together with the suffix this wraps a quoted message into the delivery error object. The keys
  // must stay in this order, since the comparison is on text.
  const std::string delivery_prefix = R"({"code":"INTERRUPTED","message":)";
  const std::string delivery_suffix = R"(,"retryable":false,"request_id":null,"operation_id":null})";
  struct Case {
    std::string command;
    std::string answer;  // the error value's JSON text
  } cases[] = {
      {"orvane_status", R"("Orvane operation interrupted")"},
      {"orvane_pages", R"("Orvane operation interrupted")"},
      {"brand_loom_set", R"("Orvane operation interrupted")"},
      {"company_workflow_set", R"("Orvane operation interrupted")"},
      {"agent_prompt", R"("The request was interrupted before starting. Try again.")"},
      {"publishing_capabilities", delivery_prefix + R"("Delivery status was interrupted.")" + delivery_suffix},
      {"publishing_target", delivery_prefix + R"("Destination loading was interrupted.")" + delivery_suffix},
      {"publishing_binding", delivery_prefix + R"("Delivery state loading was interrupted.")" + delivery_suffix},
      {"publishing_revise",
       delivery_prefix + R"("Delivery was interrupted. Reopen the panel to check its saved status.")" +
           delivery_suffix},
      {"publishing_resume_pending",
       delivery_prefix + R"("Delivery was interrupted. Reopen the panel to check its saved status.")" +
           delivery_suffix},
      {"publishing_enable_delivery", R"("Delivery consent was interrupted.")"},
      {"website_fetch", R"("Command website_fetch failed: boom")"},
      {"state_read", R"("Command state_read failed: boom")"},
      {"brand_loom_read", R"("Command brand_loom_read failed: boom")"},
  };
  Headless h;
  for (const auto& c : cases) {
    h.set_handler(c.command, [](Args&, const CommandContext&, Responder) { throw std::runtime_error("boom"); });
    // Every row must name a registered command, because the pointer is dereferenced below to build
    // the arguments.
    const CommandSpec* spec = nullptr;
    for (const auto& s : h.specs()) {
      if (s.name == c.command) spec = &s;
    }
    // Arguments that fit the spec let the call get as far as the body; otherwise the answer would
    // be about the arguments and not about "boom".
    auto r = h.dispatch(c.command, quillo_test::sample_args(*spec));
    EXPECT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.reply.json_text, c.answer) << c.command;
  }
}

// A body's own error object must reach the caller as it is, without being replaced by the family's
// interrupted error or wrapped in text.
TEST(Registry, DeliveryErrorObjectsPassUnchanged) {
  Headless h;
  const std::string error =
      R"({"code":"NOT_CONNECTED","message":"Connect Orvane to use delivery.","retryable":false,"request_id":null,"operation_id":null})";
  h.set_handler("publishing_start", [&](Args&, const CommandContext&, Responder r) {
    // ordered_json keeps the keys as written. Plain json would sort them, putting operation_id
    // before request_id, and the text comparison below would fail.
    r(Reply::error(ordered_json::parse(error)));
  });
  const CommandSpec& start = *std::find_if(h.specs().begin(), h.specs().end(),
                                          [](const CommandSpec& s) { return s.name == "publishing_start"; });
  auto r = h.dispatch("publishing_start", quillo_test::sample_args(start));
  EXPECT_EQ(r.reply.json_text, error);
  // Bad arguments are the registry's text, for the delivery commands too.
  EXPECT_EQ(h.dispatch("publishing_start", {{"request", 1}}).error_text(),
            "invalid args `context` for command `publishing_start`: command publishing_start missing required key "
            "context");
}

// Each call is answered once: a body that answers and then throws, one that never
// answers, and the same on the worker pool.
TEST(Registry, ExactlyOneAnswerPerCall) {
  auto specs = command_specs();
  // Handlers are swapped in the specs before the table is made from them, since the specs are
  // moved into it.
  for (auto& s : specs) {
    if (s.name == "state_read" || s.name == "website_fetch") {
      s.handler = [](Args&, const CommandContext&, Responder r) {
        r(Reply::value("first"));
        // Thrown after the answer has gone out, so the table must not turn this into a second,
        // failing answer.
        throw std::runtime_error("after the answer");
      };
    } else if (s.name == "read_doc" || s.name == "list_profiles") {
      // Drops the responder unused. The table has to notice that and answer in the body's place,
      // or the caller would wait for ever.
      s.handler = [](Args&, const CommandContext&, Responder) {};
    }
  }
  CommandTable table = make_command_table(
      std::move(specs), Services{std::make_shared<orvane_auth::OrvaneState>(),
                                 std::make_shared<quillo_test::RecordingApp>(), std::make_shared<AgentProcesses>()});
  // Declared after the table and so destroyed before it.
  WorkerPool pool;
  struct Expect {
    const char* name;
    json args;
    std::string answer;
  } calls[] = {
      {"state_read", {{"key", "k"}}, R"("first")"},
      {"website_fetch", {{"url", "u"}}, R"("first")"},
      {"read_doc", {{"id", "a.md"}}, R"("Command read_doc ended without an answer")"},
      {"list_profiles", json::object(), R"("Command list_profiles ended without an answer")"},
  };
  for (const auto& c : calls) {
    std::atomic<int> answers{0};
    std::string text;
    std::mutex mu;
    table.dispatch(Call{c.name, quillo_core::util::dump(c.args)},
                   [&](Reply r) {
                     // Keeps `text` consistent between the answering thread and the test. The
                     // counter is atomic as well because the waiting loop reads it without this
                     // lock.
                     std::lock_guard lock(mu);
                     ++answers;
                     text = r.json_text;
                   },
                   pool);
    // Waits up to 500 times 10 ms, about five seconds, for the first answer and stops as soon as
    // it arrives.
    for (int i = 0; i < 500 && answers == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Leaves time for a wrong second answer to arrive; without the pause the count could be read
    // as 1 too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers, 1) << c.name;
    // The callback raises the count before it stores the text, so seeing 1 does not mean the text
    // is there. Taking the lock waits until the callback has finished.
    std::lock_guard lock(mu);
    EXPECT_EQ(text, c.answer) << c.name;
  }
}

// An exception that unwinds through a held state lock marks it poisoned, and the mark stays for
// later commands. A body that checks for it can then refuse with the fixed text instead of working
// on half-changed state.
TEST(Registry, BodyThatFailsHoldingTheLockPoisonsIt) {
  Headless h;
  h.set_handler("website_list", [](Args&, const CommandContext& c, Responder r) {
    auto state = quillo_test::agent_state(c.agent_runtime());
    if (state.poisoned()) return r(Reply::error_text(kAppLockPoisoned));
    r(Reply::value(json::array()));
  });
  h.set_handler("list_profiles", [](Args&, const CommandContext& c, Responder) {
    // Held on purpose until the throw below; releasing it while the exception unwinds is what
    // poisons the lock.
    auto state = quillo_test::agent_state(c.agent_runtime());
    throw std::runtime_error("failed while holding the lock");
  });
  EXPECT_TRUE(h.dispatch("website_list").ok());
  // The call above took and released the lock normally, so this shows that ordinary use does not
  // poison it.
  EXPECT_FALSE(h.agent_runtime()->poisoned());
  EXPECT_EQ(h.dispatch("list_profiles").error_text(), "Command list_profiles failed: failed while holding the lock");
  EXPECT_TRUE(h.agent_runtime()->poisoned());
  EXPECT_EQ(h.dispatch("website_list").error_text(), "Application lock poisoned");
}

// The counterpart of the poisoning test: the command fails as well, but the inner block has
// already released the lock when the exception starts.
TEST(Registry, FailureOutsideTheLockLeavesItClean) {
  Headless h;
  h.set_handler("list_profiles", [](Args&, const CommandContext& c, Responder) {
    { auto state = quillo_test::agent_state(c.agent_runtime()); }
    throw std::runtime_error("after unlocking");
  });
  EXPECT_FALSE(h.dispatch("list_profiles").ok());
  EXPECT_FALSE(h.agent_runtime()->poisoned());
}

}  // namespace

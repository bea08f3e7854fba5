// The Orvane state's client slot, the desktop browser and the Orvane command frame.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/orvane/frame.h"
#include "app/orvane/orvane_state.h"
#include "app/orvane/system_browser.h"
#include "tests/support/errors.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/headless.h"
#include "tests/support/memory_credential_store.h"

namespace {

using namespace quillo_app::orvane_auth;
using quillo_core::orvane::BrowserOpener;
using quillo_core::util::EnvVars;
using quillo_core::util::Outcome;
using quillo_test::error_of;
using quillo_test::Headless;

// The system browser of these tests: opens nothing and says so.
struct FakeSystemBrowser final : BrowserOpener {
  // Fails with a fixed text, so a test can tell from the error which browser a client was given.
  Outcome<void> open(std::string_view) override { return Outcome<void>::fail("system browser"); }
};

// Hands out client factories and counts the credential stores they make, which stands in for
// counting clients. The store factory captures `this`, so a Factories object has to be declared
// before the OrvaneState that uses it and outlive it. The counter is atomic because the first
// client() call may come from several threads at once.
struct Factories {
  std::atomic<int> built{0};
  ClientFactories make() {
    return {[this] {
              ++built;
              return std::make_shared<quillo_test::MemoryCredentialStore>();
            },
            [] { return std::make_shared<FakeSystemBrowser>(); },
            {}};
  }
};

// Each row builds a state from its own environment and asks for the client. A bad origin does not
// stop the state from being constructed; it shows up as a runtime_error from client(). Unset and
// empty differ: without the variable, or with bytes that are not UTF-8, the default origin is
// used, while "" is rejected. The manual browser needs exactly "1" together with a loopback http
// origin, so "true", "01" and "1 " all leave the system browser in place.
TEST(OrvaneState, FillsTheSlotFromTheEnvironmentSnapshot) {
  struct Case {
    std::string name;
    std::optional<std::string> origin;  // QUILLO_ORVANE_ORIGIN
    std::optional<std::string> manual;  // QUILLO_ORVANE_MANUAL_BROWSER
    std::string expected;               // the client's origin, or the slot's error
    // Empty marks a row whose origin is rejected: there is no client to ask, and `expected` then
    // holds the error text.
    std::string browser;                // what the browser's open answers
  } cases[] = {
      {"unset", std::nullopt, std::nullopt, std::string(default_origin()), "system browser"},
      {"not UTF-8", "https://\xff", std::nullopt, std::string(default_origin()), "system browser"},
      {"empty", "", std::nullopt, "Invalid Orvane origin", ""},
      {"with a path", "https://orvane.example/", std::nullopt, "Invalid Orvane origin", ""},
      {"set", "https://orvane.example:8443", std::nullopt, "https://orvane.example:8443", "system browser"},
      {"manual on loopback", "http://127.0.0.1:8787", "1", "http://127.0.0.1:8787", "Use the fixture login link"},
      {"manual on loopback without a port", "http://127.0.0.1", "1", "http://127.0.0.1",
       "Use the fixture login link"},
      {"manual on https", "https://orvane.example", "1", "https://orvane.example", "system browser"},
      {"manual \"true\"", "http://127.0.0.1:8787", "true", "http://127.0.0.1:8787", "system browser"},
      {"manual \"01\"", "http://127.0.0.1:8787", "01", "http://127.0.0.1:8787", "system browser"},
      {"manual \"1 \"", "http://127.0.0.1:8787", "1 ", "http://127.0.0.1:8787", "system browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVars env;
    // A nullopt leaves the variable out altogether, which is how the "unset" row differs from the
    // "empty" one.
    if (c.origin) env.set("QUILLO_ORVANE_ORIGIN", *c.origin);
    if (c.manual) env.set("QUILLO_ORVANE_MANUAL_BROWSER", *c.manual);
    Factories factories;
    OrvaneState state(env, factories.make());
    if (c.browser.empty()) {
      // Asked twice because a failed first call must not leave the slot in a state where the next
      // call succeeds or answers something else.
      for (int call = 0; call < 2; ++call) {
        auto error = error_of<std::runtime_error>([&] { state.client(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->what(), c.expected);
      }
      // The origin is checked before any factory runs, so a rejected one never touches the
      // credential store.
      EXPECT_EQ(factories.built, 0);
      continue;
    }
    auto client = state.client();
    EXPECT_EQ(client->origin(), c.expected);
    // The address is irrelevant here; only the error matters, since it names the browser in use.
    // "system browser" comes from FakeSystemBrowser, and the fixture link text from the manual one
    // that replaced it.
    EXPECT_EQ(client->browser().open("https://x").error, c.browser);
  }
}

// Eight threads race for a slot that is still empty. All must get the same pointer, and the store
// factory must have run a single time.
TEST(OrvaneState, ConcurrentFirstCallersShareOneClientBuiltOnce) {
  Factories factories;
  OrvaneState state(EnvVars().set("QUILLO_ORVANE_ORIGIN", "https://orvane.example"), factories.make());
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::shared_ptr<OrvaneClient>> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&] { slot = state.client(); });
  // Joining first makes the threads' writes visible and finished before `seen` is read below.
  for (auto& t : threads) t.join();
  // Compares pointers, not contents, and calls client() again for each element, so late callers
  // are checked along with the first ones.
  for (const auto& c : seen) EXPECT_EQ(c, state.client());
  EXPECT_EQ(factories.built, 1);
}

// Runs real programs as the opener. Exit status 0 within the wait counts as success; a non-zero
// exit and a program that cannot be started give the same error.
TEST(SystemBrowser, SucceedsWhenTheOpenerTookTheAddress) {
  struct Case {
    std::string program;
    std::chrono::milliseconds wait;
    std::string error;
  } cases[] = {
      {"/bin/true", std::chrono::seconds(10), ""},
      {"/bin/false", std::chrono::seconds(10), "Could not open browser"},
      {"/nonexistent/opener", std::chrono::seconds(10), "Could not open browser"},
      // Still running when the wait ends: handed over.
      {"/bin/sleep", std::chrono::milliseconds(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    SystemBrowser browser(quillo_app::OpenerSettings{c.program, c.wait});
    // sleep needs a number, as an address would make it exit with an error. With "1" it runs for a
    // second and so outlasts its wait of 0 ms.
    auto opened = browser.open(c.program == "/bin/sleep" ? "1" : "https://orvane.example/authorize");
    EXPECT_EQ(opened ? "" : opened.error, c.error);
  }
}

// Selects the commands for the invalid-origin test by exact name. A name that matches nothing in
// the command table selects nothing, so a renamed command has to be renamed here too.
constexpr const char* kOrvaneCommands[] = {"orvane_status", "orvane_connect", "orvane_cancel",
                                           "orvane_disconnect", "orvane_sites", "orvane_pages",
                                           "orvane_page", "orvane_audit", "orvane_context"};

// Cancelling is valid with no sign-in under way and answers the same status as cancelling one in
// progress. The answer carries no stage, although one was set before the second call.
TEST(OrvaneCommands, CancelAnswersTheStatus) {
  Headless h;
  auto r = h.dispatch("orvane_cancel");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.reply.json_text, R"({"kind":"disconnected","origin":"http://127.0.0.1:9"})");

  // The slot shares one client, so changing its state here is seen by the next dispatched command.
  auto client = h.orvane().client();
  // The lock lives only for the statement that takes it. Holding it across the dispatch below
  // would block the command on its own client's state.
  client->state().lock()->status.kind = "authorizing";
  client->state().lock()->status.stage = "browser";
  r = h.dispatch("orvane_cancel");
  EXPECT_EQ(r.reply.json_text, R"({"kind":"disconnected","origin":"http://127.0.0.1:9"})");
  // Two cancels have run by now, yet the attempt number is 1, not 2.
  EXPECT_EQ(client->state().lock()->attempt, 1u);
}

// Compares the answer as text, so key order and the absence of extra fields count as well as the
// values.
TEST(OrvaneCommands, StatusAnswersTheRefreshedStatus) {
  quillo_test::FakeOrvane orvane;
  auto store = std::make_shared<quillo_test::MemoryCredentialStore>();
  Headless h(nullptr, quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", orvane.origin()), store));
  auto r = h.dispatch("orvane_status");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.reply.json_text, R"({"kind":"disconnected","origin":")" + orvane.origin() + R"("})");

  // A connection saved by another run of the client, read on the next poll.
  auto other = quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", orvane.origin()), store);
  // Saved after `other` was made but before its first command, so the connected answer below can
  // only come from reading the store when the status is asked for.
  orvane.seed_connection(*store, 4'000'000'000);
  // A second Headless is needed because `h` is tied to the state that already answered
  // "disconnected".
  Headless again(nullptr, other);
  r = again.dispatch("orvane_status");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.reply.json_text, R"({"kind":"connected","origin":")" + orvane.origin() +
                                   R"(","connection":{"connection_id":"conn-1","user":{"id":"user-1",)"
                                   R"("display_name":"Ann"},"organization":{"id":"org-1","name":"Acme"},)"
                                   R"("scopes":["website:read","brand:read"]}})");
}

// Three effects are checked: the answer, the emptied local store, and the service itself, where
// the access token must no longer be live. Clearing the store alone would not be enough.
TEST(OrvaneCommands, DisconnectForgetsTheConnectionAndAnswersTheStatus) {
  quillo_test::FakeOrvane orvane;
  auto store = std::make_shared<quillo_test::MemoryCredentialStore>();
  auto saved = orvane.seed_connection(*store, 4'000'000'000);
  Headless h(nullptr, quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", orvane.origin()), store));
  auto r = h.dispatch("orvane_disconnect");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Compared as a JSON value, so key order does not matter here, unlike in the text comparisons
  // above.
  EXPECT_EQ(r.value(), (quillo_app::json{{"kind", "disconnected"}, {"origin", orvane.origin()}}));
  EXPECT_TRUE(store->entries().empty());
  EXPECT_FALSE(orvane.live(saved.access));
}

TEST(OrvaneCommands, AnInvalidOriginAnswersEveryOrvaneCommand) {
  Headless h(nullptr, quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", "")));
  // Walks the real command table instead of the name list, because sample_args needs each
  // command's spec to build its arguments.
  for (const auto& command : h.specs()) {
    bool orvane = false;
    for (const char* name : kOrvaneCommands) orvane = orvane || command.name == name;
    if (!orvane) continue;
    for (int call = 0; call < 2; ++call) {
      // The arguments fit the command, so a complaint about a missing key cannot take the place of
      // the origin error.
      EXPECT_EQ(h.dispatch(command.name, quillo_test::sample_args(command)).error_text(), "Invalid Orvane origin")
          << command.name;
    }
  }
}

TEST(OrvaneState, TellsAPlaceholderOriginFromAService) {
  struct Case {
    std::string origin;
    bool placeholder;
  } cases[] = {
      {"https://orvane.invalid", true},     {"https://invalid", true},
      {"http://orvane.invalid:8443", true}, {"https://orvane.example", false},
      {"http://127.0.0.1:8787", false},     {"https://invalid.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_no_service(c.origin), c.placeholder) << c.origin;
}

TEST(OrvaneCommands, ConnectWithNoServiceNamedAnswersAtOnce) {
  // A service named in the environment, even on a placeholder address, is tried as named.
  EXPECT_TRUE(quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", "https://orvane.invalid"))->service_configured());
  // The rest depends on the origin built in as the default. Skipping ends the test here, but the
  // check above has already run.
  if (!names_no_service(default_origin())) GTEST_SKIP() << "this build names a service: " << default_origin();
  // An empty environment names no origin, so the state falls back to the default one.
  Headless h(nullptr, quillo_test::test_orvane_state(EnvVars()));
  // Both sign-ins: the Orvane panel's connect and the publishing panel's delivery access.
  for (const char* command : {"orvane_connect", "publishing_enable_delivery"}) {
    EXPECT_EQ(h.dispatch(command).error_text(), kNoServiceConfigured) << command;
  }
}

// Separates the two ways a body can fail. An exception is answered with the family's fixed text
// and its own message, "lost", is not passed on; a returned failure reaches the caller word for
// word.
TEST(OrvaneCommands, ABodyThatThrowsIsAnInterruptedOperation) {
  Headless h;
  h.set_handler("orvane_cancel", [](quillo_app::Args&, const quillo_app::CommandContext& context,
                                    quillo_app::Responder respond) {
    // The return type has to be written out: the lambda only throws, so it would otherwise be
    // deduced as void.
    blocking(context, respond, [](OrvaneClient&) -> Outcome<quillo_app::ordered_json> {
      throw std::runtime_error("lost");
    });
  });
  EXPECT_EQ(h.dispatch("orvane_cancel").error_text(), "Orvane operation interrupted");

  // A body's error text is the command's error, unchanged.
  h.set_handler("orvane_cancel", [](quillo_app::Args&, const quillo_app::CommandContext& context,
                                    quillo_app::Responder respond) {
    blocking(context, respond,
             [](OrvaneClient&) { return Outcome<quillo_app::ordered_json>::fail("Connect Orvane to continue"); });
  });
  EXPECT_EQ(h.dispatch("orvane_cancel").error_text(), "Connect Orvane to continue");
}

}  // namespace

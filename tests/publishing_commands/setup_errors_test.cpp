// What the delivery commands answer before any delivery work: arguments the table
// refuses, no open document, an Orvane client that could not be built, a folder
// that is not the open vault, and the consent sign-in.
#include <gtest/gtest.h>

#include <string>

#include "core/orvane/status.h"
#include "tests/publishing_commands/world.h"
#include "tests/support/fake_browser.h"
#include "tests/support/processes.h"

namespace {

using namespace publishing_test;

// These are the commands that take a document context. Capabilities, target and enabling delivery
// are missing because they work without a document, so the test below checks them separately.
constexpr const char* kActions[] = {
    "publishing_create_draft",  "publishing_upload_asset",    "publishing_revise",   "publishing_read_draft",
    "publishing_prepare_preview", "publishing_read_preview",  "publishing_preview_package", "publishing_submit",
    "publishing_decide",        "publishing_start",           "publishing_restore",  "publishing_recovery_revision",
    "publishing_follow_up",     "publishing_operation",       "publishing_cancel",   "publishing_reconcile",
    "publishing_resume_pending", "publishing_binding"};

// The form of an error found before a request is made: not retryable, and with no request or
// operation id, since the service has not been asked.
json error_object(std::string_view code, std::string_view message) {
  return {{"code", code}, {"message", message}, {"retryable", false}, {"request_id", nullptr}, {"operation_id", nullptr}};
}

// Two things are wrong at once, the missing vault and the refused origin, so the error returned
// shows which check runs first.
TEST(DeliverySetup, TheDocumentComesFirstThenTheClient) {
  // An origin the client refuses to be built for, and no vault open.
  quillo_test::Headless h(nullptr,
                          quillo_test::test_orvane_state(quillo_core::util::EnvVars().set("QUILLO_ORVANE_ORIGIN", "ftp://x")));
  quillo_test::TempDir folder;
  const json context = {{"expected_vault", folder.path().string()}, {"document_id", "a.md"},
                        {"document_hash", std::string(64, 'a')},     {"site_id", "s"},
                        {"publish_target_id", "t"}};
  // The request is an empty object, yet each command answers NO_DOCUMENT. The open document is
  // therefore checked before the request's content and before the client.
  for (const char* command : kActions) {
    auto r = h.dispatch(command, {{"context", context}, {"request", json::object()}});
    EXPECT_EQ(r.error(), error_object("NO_DOCUMENT", "Open a saved document before delivery.")) << command;
  }
  const json not_connected = error_object("NOT_CONNECTED", "Connect Orvane to use delivery.");
  EXPECT_EQ(h.dispatch("publishing_capabilities").error(), not_connected);
  EXPECT_EQ(h.dispatch("publishing_target", {{"site_id", "s"}}).error(), not_connected);
  // Unlike the others, this command reports the reason the client could not be built, as a plain
  // string and not as an error object.
  EXPECT_EQ(h.dispatch("publishing_enable_delivery").error(), json("Invalid Orvane origin"));
  // With a vault open, the actions reach the client too.
  h.dispatch("open_vault", {{"path", folder.path().string()}});
  // The same context that gave NO_DOCUMENT above now gets past the document check and fails at the
  // client, which confirms the order.
  EXPECT_EQ(h.dispatch("publishing_binding", {{"context", context}}).error(), not_connected);
}

TEST(DeliverySetup, ArgumentsAreCheckedBeforeAnythingIsSent) {
  World w;
  // A context has exactly five fields, and an additional one is refused, not ignored. This copy is
  // valid apart from the title.
  json sixth = w.context();
  sixth["title"] = "x";
  struct Case {
    std::string command;
    json args;
    json answer;  // the error value
  } cases[] = {
      {"publishing_start", {{"context", w.context()}},
       "invalid args `request` for command `publishing_start`: command publishing_start missing required key request"},
      {"publishing_read_draft", {{"context", sixth}, {"request", nullptr}},
       "invalid args `context` for command `publishing_read_draft`: unknown field `title`, expected one of "
       "`expected_vault`, `document_id`, `document_hash`, `site_id`, `publish_target_id`"},
      {"publishing_target", {{"site_id", 7}},
       "invalid args `site_id` for command `publishing_target`: invalid type: integer `7`, expected a string"},
      {"publishing_target", {{"site_id", "a/b"}},
       error_object("INVALID_REQUEST", "Invalid delivery resource identifier.")},
      // null reaches the action, which judges it.
      {"publishing_start", {{"context", w.context()}, {"request", nullptr}},
       error_object("INVALID_REQUEST", "Missing delivery resource identifier.")},
      {"publishing_operation", {{"context", w.context()}, {"request", {{"operation_id", "op-1"}}}},
       error_object("BINDING_MISMATCH", "This publication operation belongs to another document.")},
      {"publishing_resume_pending", {{"context", w.context()}},
       error_object("NO_PENDING_OPERATION", "There is no saved publication to resume.")},
  };
  // The cases go from the outer check to the inner ones. A missing request key is refused by the
  // argument check, while an explicit null passes it and is refused by the action. Likewise 7
  // fails as a type, and "a/b" is a proper string but not a valid identifier.
  for (const auto& c : cases) {
    EXPECT_EQ(w.call(c.command, c.args).error(), c.answer) << c.command << " " << c.args.dump();
  }
  // The service is running and could have answered, so an empty log shows that each refusal was
  // decided locally.
  EXPECT_TRUE(w.orvane.log().empty());
}

TEST(DeliverySetup, AnotherExistingFolderFailsAtTheFirstCheckWithoutTraffic) {
  World w;
  quillo_test::TempDir elsewhere;
  // The context is otherwise valid and the folder exists, but it is not the open vault. A reading
  // command and a writing one must give the same answer.
  json context = w.context();
  context["expected_vault"] = elsewhere.path().string();
  const json changed = error_object("VAULT_CHANGED", "The document folder changed during delivery.");
  EXPECT_EQ(w.call("publishing_binding", {{"context", context}}).error(), changed);
  EXPECT_EQ(w.call("publishing_create_draft", {{"context", context}, {"request", {{"content", article()}}}}).error(),
            changed);
  // A path that does not exist gets the same code but another message, so a folder that is gone
  // can be told from one that is merely different.
  context["expected_vault"] = (elsewhere.path() / "gone").string();
  EXPECT_EQ(w.call("publishing_binding", {{"context", context}}).error(),
            error_object("VAULT_CHANGED", "The document folder is unavailable."));
  EXPECT_TRUE(w.orvane.log().empty());
}

TEST(DeliverySetup, EnablingDeliveryStartsTheSignInAndGrantsTheArticleScopes) {
  FakeOrvane orvane;
  orvane.serve_delivery();
  // The store is created here and shared with the client through the factory, so the connection
  // saved by the sign-in lands in the same store that held the seeded one.
  auto store = std::make_shared<quillo_test::MemoryCredentialStore>();
  orvane.seed_connection(*store, 4'000'000'000);
  auto browser = std::make_shared<quillo_test::FakeBrowser>();
  quillo_app::orvane_auth::ClientFactories factories{[store] { return store; }, [browser] { return browser; }, {}};
  quillo_test::Headless h(nullptr, std::make_shared<quillo_app::orvane_auth::OrvaneState>(
                                       quillo_core::util::EnvVars().set("QUILLO_ORVANE_ORIGIN", orvane.origin()),
                                       std::move(factories)));
  // The command returns as soon as the sign-in has begun, with "authorizing" as its answer. The
  // steps after it happen in the background, so the test has to wait for them.
  auto started = h.dispatch("publishing_enable_delivery");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value()["kind"], "authorizing");
  // The sign-in opens the browser on a thread of its own.
  ASSERT_TRUE(quillo_test::eventually([&] { return !browser->opened().empty(); }));
  ASSERT_TRUE(browser->wait_callback_reply());

  // The consent's connection replaces the saved one; the capabilities show it.
  json capabilities;
  // The new connection may not be in place at the moment the browser gets its reply, so the query
  // is repeated. An error counts as not ready yet: it becomes an empty object, whose actor_id
  // reads as "".
  EXPECT_TRUE(quillo_test::eventually([&] {
    auto r = h.dispatch("publishing_capabilities");
    capabilities = r.ok() ? r.value() : json::object();
    return capabilities.value("actor_id", "") == FakeOrvane::kFixtureActor;
  }));
  EXPECT_EQ(capabilities["organization_id"], FakeOrvane::kFixtureOrganization);
  // The scopes must equal those of the fixture's connection as a whole, including their order,
  // because JSON arrays are compared element by element.
  EXPECT_EQ(capabilities["scopes"], json(FakeOrvane::fixture_connection().scopes));
}

}  // namespace

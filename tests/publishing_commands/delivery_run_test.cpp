// The delivery commands end to end: the command table, the real Orvane client and
// the fake service in its delivery mode, an article with one image on disk.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "app/commands/publishing.h"
#include "tests/publishing_commands/world.h"

namespace {

using namespace publishing_test;

constexpr const char* kDrafts = "/api/quillo/v1/article-drafts";

namespace delivery = quillo_core::publishing;

// The real transport, but the image bytes never arrive: a delivery cut short after
// the service registered the image, as when the program ends during the transfer.
struct LostTransfer final : delivery::PublishingTransport {
  // Takes ownership of the real transport. Identity and request calls are forwarded to it, so the
  // registration reaches the fake service and is recorded there, while upload() fails on its own.
  explicit LostTransfer(std::unique_ptr<delivery::PublishingTransport> real) : real(std::move(real)) {}
  delivery::Delivery<delivery::PublishingIdentity> identity() override { return real->identity(); }
  delivery::Delivery<json> request(const delivery::PublishingIdentity& who, std::string_view method,
                                   std::string_view path, const std::optional<json>& body,
                                   const std::optional<std::string>& key) override {
    // The key is passed on unchanged, since the test compares the idempotency keys the service
    // received for the cut-off and the resumed registration.
    return real->request(who, method, path, body, key);
  }
  delivery::Delivery<void> upload(const delivery::PublishingIdentity&, const delivery::AssetGrant&,
                                  std::string_view) override {
    // Nothing is sent and the grant is ignored. The caller sees a transfer it cannot confirm,
    // although the asset is already registered.
    return delivery::Delivery<void>::fail(delivery::failure(delivery::kUploadNotConfirmed));
  }
  std::unique_ptr<delivery::PublishingTransport> real;
};

// The ids a run collects on its way to publication.
struct Prepared {
  // Filled from top to bottom of prepare(); later commands take the earlier ids as arguments. All
  // but asset_id go into the start request.
  std::string draft_id, revision_id, preview_id, fingerprint, approval_id, asset_id;
};

// create_draft → upload_asset → revise → prepare, read and package the preview →
// submit → decide, each answer checked on the way.
Prepared prepare(const World& w) {
  // The checks are EXPECT and not ASSERT because the function returns a value, and gtest's fatal
  // assertions work only in functions returning void.
  Prepared p;
  auto created = w.act("publishing_create_draft", {{"content", article()}});
  EXPECT_TRUE(created.ok()) << created.error();
  p.draft_id = created.value()["draft_id"];

  auto uploaded = w.act("publishing_upload_asset", {{"draft_id", p.draft_id}, {"local_path", kImage}});
  EXPECT_TRUE(uploaded.ok()) << uploaded.error();
  EXPECT_EQ(uploaded.value()["status"], "ready");
  EXPECT_EQ(uploaded.value()["width"], kImageWidth);
  EXPECT_EQ(uploaded.value()["height"], kImageHeight);
  p.asset_id = uploaded.value()["asset_id"];

  // The revision names the one it replaces and puts the uploaded image into the article. From here
  // on revision_id is the second revision, and preview, review and publication all refer to that
  // one.
  auto revised = w.act("publishing_revise", {{"draft_id", p.draft_id},
                                             {"expected_revision_id", created.value()["revision_id"]},
                                             {"content", article({p.asset_id}, "<p>Spring is here.</p>")}});
  EXPECT_TRUE(revised.ok()) << revised.error();
  p.revision_id = revised.value()["revision_id"];

  // Preparing a preview only starts it: the answer is "building", and the fingerprint is taken
  // from the later read, once the status is "ready".
  auto prepared = w.act("publishing_prepare_preview", {{"draft_id", p.draft_id}, {"revision_id", p.revision_id}});
  EXPECT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared.value()["status"], "building");
  p.preview_id = prepared.value()["preview_id"];
  auto read = w.act("publishing_read_preview", {{"draft_id", p.draft_id}, {"preview_id", p.preview_id}});
  EXPECT_EQ(read.value()["status"], "ready") << read.error();
  p.fingerprint = read.value()["fingerprint"];
  // The packaged page must begin with its content security policy, since a policy given in a meta
  // element does not apply to content that comes before it. The single asset is the image added by
  // the revision.
  auto package = w.act("publishing_preview_package", {{"draft_id", p.draft_id}, {"preview_id", p.preview_id}});
  EXPECT_TRUE(package.ok()) << package.error();
  EXPECT_TRUE(package.value()["html"].get<std::string>().starts_with("<meta http-equiv=\"Content-Security-Policy\""));
  EXPECT_EQ(package.value()["assets"].size(), 1u);

  // The reviewer is the fixture's own actor, so the same connection that submits can also decide
  // in the next step.
  auto submitted = w.act("publishing_submit", {{"draft_id", p.draft_id},
                                               {"revision_id", p.revision_id},
                                               {"preview_id", p.preview_id},
                                               {"reviewer_id", FakeOrvane::kFixtureActor}});
  EXPECT_EQ(submitted.value()["decision"], "pending") << submitted.error();
  // The decision repeats revision, preview and fingerprint, tying the approval to exactly the
  // content that was read. The review_id it returns is what the start request sends as
  // approval_id.
  auto decided = w.act("publishing_decide", {{"draft_id", p.draft_id},
                                             {"revision_id", p.revision_id},
                                             {"preview_id", p.preview_id},
                                             {"fingerprint", p.fingerprint},
                                             {"decision", "approve"},
                                             {"comment", ""}});
  EXPECT_EQ(decided.value()["decision"], "approve") << decided.error();
  p.approval_id = decided.value()["review_id"];
  return p;
}

json start_request(const Prepared& p) {
  return {{"draft_id", p.draft_id},
          {"revision_id", p.revision_id},
          {"preview_id", p.preview_id},
          {"approval_id", p.approval_id},
          {"fingerprint", p.fingerprint}};
}

TEST(DeliveryRun, PublishesAnArticleWithItsImageUntilVerified) {
  World w;
  auto capabilities = w.call("publishing_capabilities");
  ASSERT_TRUE(capabilities.ok()) << capabilities.error();
  EXPECT_EQ(capabilities.value()["actor_id"], FakeOrvane::kFixtureActor);
  auto target = w.call("publishing_target", {{"site_id", FakeOrvane::kFixtureSite}});
  ASSERT_TRUE(target.ok()) << target.error();
  EXPECT_EQ(target.value()["publish_target_id"], FakeOrvane::kFixtureTarget);
  auto binding = w.call("publishing_binding", {{"context", w.context()}});
  ASSERT_TRUE(binding.ok()) << binding.error();
  EXPECT_EQ(binding.value()["draft_id"], nullptr);
  // A second query finds the same state on disk.
  EXPECT_EQ(w.call("publishing_binding", {{"context", w.context()}}).value()["client_document_uuid"],
            binding.value()["client_document_uuid"]);
  EXPECT_EQ(w.binding_file()["client_document_uuid"], binding.value()["client_document_uuid"]);

  const Prepared p = prepare(w);
  auto started = w.act("publishing_start", start_request(p));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value()["state"], "queued");
  const std::string operation_id = started.value()["operation_id"];
  // A token the service stops accepting in mid-run is refreshed, and the run goes on.
  const std::string polls = "/api/quillo/v1/publication-operations/" + operation_id;
  // The 401 is scripted for the operation's own path, so it meets the first poll. The command must
  // not show it: each poll in the loop below is asserted to succeed.
  w.orvane.script("GET", polls, quillo_test::FakeResponse::json(401, R"({"error":"unauthorized"})"));

  json operation = json::object();
  // The loop starts from an empty object, whose state reads as "", so at least one poll is made.
  // The limit of eight turns an operation that gets stuck into a failed check after the loop
  // instead of an endless test.
  for (int poll = 0; poll < 8 && operation.value("state", "") != "verified"; ++poll) {
    auto polled = w.act("publishing_operation", {{"operation_id", operation_id}});
    ASSERT_TRUE(polled.ok()) << polled.error();
    operation = polled.value();
  }
  EXPECT_EQ(operation["state"], "verified");
  EXPECT_EQ(operation["permalink"], "https://example.com/fixture-article/");
  EXPECT_EQ(operation["uploaded_asset_ids"], json::array({p.asset_id}));

  // The binding file must hold what a later run needs: the ids, the remote revision that was
  // verified, the hash of the uploaded document and the image's asset id.
  const json file = w.binding_file();
  EXPECT_EQ(file["draft_id"], p.draft_id);
  EXPECT_EQ(file["revision_id"], p.revision_id);
  EXPECT_EQ(file["operation_id"], operation_id);
  EXPECT_EQ(file["last_verified_remote_revision"], operation["remote_revision"]);
  EXPECT_EQ(file["last_uploaded_hash"], w.context()["document_hash"]);
  EXPECT_EQ(file["last_operation"]["state"], "verified");
  ASSERT_EQ(file["assets"].size(), 1u);
  EXPECT_EQ(file["assets"].begin().value()["asset_id"], p.asset_id);
  // Only the publication's reservation stays.
  ASSERT_EQ(file["reservations"].size(), 1u);
  EXPECT_EQ(file["reservations"].begin().value()["path"], std::string(kDrafts) + "/" + p.draft_id + "/publish");
  // The reservations of the steps before the publication are gone, and the remaining one carries
  // the same key as operation_key, so the file still links the publication to its request.
  EXPECT_EQ(file["operation_key"], file["reservations"].begin().value()["idempotency_key"]);

  // What the service saw: every write under a key of its own, the image sent without
  // credentials, the publication run once, the rejected poll sent again with a new token.
  EXPECT_TRUE(w.orvane.violations().empty());
  // Each write is counted and its key put into a set, so equal sizes mean no key was used twice. A
  // missing header counts as an empty key, and two of those would collapse into one and fail the
  // check. The repeated poll is a GET and does not enter the count.
  std::set<std::string> keys;
  std::size_t writes = 0;
  for (const auto& r : w.orvane.log()) {
    if (r.target.starts_with("/upload/")) {
      EXPECT_EQ(r.method, "PUT");
      EXPECT_FALSE(r.header("authorization")) << r.target;
    } else if (r.method == "POST" && r.target.starts_with("/api/quillo/v1/")) {
      ++writes;
      keys.insert(r.header("idempotency-key").value_or(""));
    }
  }
  EXPECT_EQ(w.orvane.log("/upload/" + p.asset_id).size(), 1u);
  EXPECT_EQ(keys.size(), writes);
  EXPECT_EQ(w.orvane.executions("POST", std::string(kDrafts) + "/" + p.draft_id + "/publish"), 1u);
  // The first two polls are the rejected one and its repeat. Their authorization headers must
  // differ, which shows that the token was renewed and not just sent again.
  const auto polled = w.orvane.log(polls);
  ASSERT_GE(polled.size(), 2u);
  EXPECT_NE(polled[0].header("authorization"), polled[1].header("authorization"));
}

TEST(DeliveryRun, AResumedImageStepReusesTheRegisteredAsset) {
  World w;
  auto created = w.act("publishing_create_draft", {{"content", article()}});
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string draft_id = created.value()["draft_id"];
  const std::string registration = std::string(kDrafts) + "/" + draft_id + "/assets";
  const json image = {{"draft_id", draft_id}, {"local_path", kImage}};

  // Replaces the transport for this one command. The action stays the same, so the failure below
  // comes from the wrapper's upload() after a real registration.
  w.send_through("publishing_upload_asset", quillo_app::publishing::action, [](delivery::DeliveryCredentials& c) {
    return std::make_unique<LostTransfer>(quillo_app::publishing::orvane_transport(c));
  });
  EXPECT_FALSE(w.act("publishing_upload_asset", image).ok());
  // Puts the ordinary transport back, so the same command can complete the upload on the second
  // try.
  w.send_through("publishing_upload_asset", quillo_app::publishing::action, quillo_app::publishing::orvane_transport);

  // The resumed step: the same registration, so the same asset, now completed.
  auto resumed = w.act("publishing_upload_asset", image);
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(resumed.value()["status"], "ready");
  const auto registrations = w.orvane.log(registration);
  // The service received two registrations under one key but executed one. The key was therefore
  // saved before the first attempt failed, and the service answered the second from the first.
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[0].header("idempotency-key"), registrations[1].header("idempotency-key"));
  EXPECT_EQ(w.orvane.executions("POST", registration), 1u);

  // Once confirmed, the same file is that asset: nothing is registered again.
  auto again = w.act("publishing_upload_asset", image);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), resumed.value());
  EXPECT_EQ(w.orvane.log(registration).size(), 2u);
  EXPECT_TRUE(w.orvane.violations().empty());
}

TEST(DeliveryRun, ALostPublicationAnswerIsResumedWithTheSameKey) {
  // The two seconds given here are far below the five minutes the answer is held back, so the
  // start gives up with a retryable network error instead of waiting for it.
  World w(std::chrono::seconds(2));
  const Prepared p = prepare(w);
  const std::string path = std::string(kDrafts) + "/" + p.draft_id + "/publish";
  // The service runs the publication, then its answer never arrives in time.
  w.orvane.hold_answer("POST", path, std::chrono::minutes(5));
  auto started = w.act("publishing_start", start_request(p));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error()["code"], "NETWORK_UNAVAILABLE");
  EXPECT_EQ(started.error()["retryable"], true);
  // A key without an operation id is the mark of an open outcome: the request may have run, but
  // its answer is not known. Resuming depends on this state having been saved before the request
  // went out.
  EXPECT_NE(w.binding_file()["operation_key"], nullptr);
  EXPECT_EQ(w.binding_file()["operation_id"], nullptr);

  // resume_pending ignores a request sent with it.
  auto resumed = w.call("publishing_resume_pending", {{"context", w.context()}, {"request", {{"x", 1}}}});
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(resumed.value()["state"], "queued");
  // The resumed request has to match the lost one in both key and body. The service then
  // recognizes it and returns the existing operation, so two requests lead to one execution.
  const auto sent = w.orvane.log(path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("idempotency-key"), sent[1].header("idempotency-key"));
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(w.orvane.executions("POST", path), 1u);
  // With the id saved, the outcome is no longer open, and the next resume can ask for that
  // operation instead of sending the publication again.
  EXPECT_EQ(w.binding_file()["operation_id"], resumed.value()["operation_id"]);
  // Resuming again polls the operation it now knows.
  auto polled = w.call("publishing_resume_pending", {{"context", w.context()}});
  EXPECT_EQ(polled.value()["state"], "uploading_assets") << polled.error();
  EXPECT_TRUE(w.orvane.violations().empty());
}

TEST(DeliveryRun, AfterPublicationTheDraftFollowUpAndRecoveryAnswer) {
  World w;
  const Prepared p = prepare(w);
  auto started = w.act("publishing_start", start_request(p));
  ASSERT_TRUE(started.ok()) << started.error();
  // One request object serves both reconciling and cancelling, as both need just the operation id.
  const json poll = {{"operation_id", started.value()["operation_id"]}};
  json operation = started.value();
  // This run advances the operation with publishing_reconcile, where the first test used
  // publishing_operation; both have to reach "verified" within eight rounds.
  for (int round = 0; round < 8 && operation["state"] != "verified"; ++round) {
    auto r = w.act("publishing_reconcile", poll);
    ASSERT_TRUE(r.ok()) << r.error();
    operation = r.value();
  }
  ASSERT_EQ(operation["state"], "verified");
  // A finished operation is not cancelled any more.
  EXPECT_EQ(w.act("publishing_cancel", poll).value()["state"], "verified");

  auto draft = w.act("publishing_read_draft", {{"draft_id", p.draft_id}});
  ASSERT_TRUE(draft.ok()) << draft.error();
  EXPECT_EQ(draft.value()["current_revision"]["revision_id"], p.revision_id);
  // The two revisions are the one made with the draft and the one that added the image. The draft
  // must also report the same last operation as the final reconcile.
  EXPECT_EQ(draft.value()["history"].size(), 2u);
  EXPECT_EQ(draft.value()["last_operation"], operation);

  // Without an enabled value the follow-up is only queried, and it is "unavailable" until the next
  // call switches it on. It then refers to the publication by its operation id.
  EXPECT_EQ(w.act("publishing_follow_up", {{"draft_id", p.draft_id}}).value()["state"], "unavailable");
  auto followed = w.act("publishing_follow_up", {{"draft_id", p.draft_id}, {"enabled", true}});
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed.value()["state"], "pending");
  EXPECT_EQ(followed.value()["publication_id"], operation["operation_id"]);

  // The recovery names the remote revision that was verified, so it refers to a known state of the
  // published article. It creates a new revision with an intent instead of unpublishing at once.
  auto recovery = w.act("publishing_recovery_revision", {{"draft_id", p.draft_id},
                                                         {"publication_id", operation["operation_id"]},
                                                         {"expected_remote_revision", operation["remote_revision"]},
                                                         {"action", "unpublish"}});
  ASSERT_TRUE(recovery.ok()) << recovery.error();
  EXPECT_EQ(recovery.value()["intent"]["action"], "unpublish");
  // The recovery revision becomes the binding's current one, and its preview is a summary of the
  // recovery, not a rendered article.
  EXPECT_EQ(w.binding_file()["revision_id"], recovery.value()["revision_id"]);
  auto preview = w.act("publishing_prepare_preview",
                       {{"draft_id", p.draft_id}, {"revision_id", recovery.value()["revision_id"]}});
  EXPECT_EQ(preview.value()["kind"], "recovery_summary") << preview.error();
  EXPECT_TRUE(w.orvane.violations().empty());
}

}  // namespace

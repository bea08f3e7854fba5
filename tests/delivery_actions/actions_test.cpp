// The delivery actions over a scripted transport on a real vault folder: what each
// action sends and records, what is refused before anything is sent, what a failed
// request leaves in the binding file, resuming a publication whose outcome is open,
// the guard's three asks and the delivery lock after a failed holder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/publishing/binding_file.h"
#include "core/publishing/client.h"
#include "core/publishing/files.h"
#include "core/publishing/previews.h"
#include "core/publishing/reservation.h"
#include "core/util/uuid.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::publishing;
using quillo_core::util::json;
using quillo_test::FakeTransport;
using quillo_test::TempDir;
using Answer = FakeTransport::Answer;

// SetUp writes this text and the fixture's context carries its digest, so an action sees an
// unchanged document until a test writes something else.
const std::string kDocument = "# Spring\n\nHello.\n";
const std::string kBase = "/api/quillo/v1/article-drafts/d1";
const std::string kTargetPath = "/api/quillo/v1/sites/site-1/article-target";
// The answers and the publish request share this one value, so a preview, its review and its
// publication agree on what was approved.
const std::string kFingerprint(64, 'f');
const std::string kAsset = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kUuid = "7d8e7a6c-1a2b-4c3d-8e9f-0a1b2c3d4e5f";

// The body is empty by default because a new draft must start without one: create_draft with a
// body is refused with kDraftFirst.
json article(std::string body_html = "", json asset_ids = json::array()) {
  return {{"schema_version", 1u}, {"title", "Spring"},   {"excerpt", ""},         {"body_html", std::move(body_html)},
          {"author_id", "a1"},   {"slug", ""},          {"category_ids", json::array()},
          {"tag_ids", json::array()}, {"template_id", "tpl"}, {"featured_asset_id", nullptr},
          {"asset_ids", std::move(asset_ids)}};
}

// The draft id is a parameter because create_draft is answered with a draft other than the bound
// d1.
json revision(std::string draft, std::string id) {
  return {{"draft_id", std::move(draft)},
          {"revision_id", std::move(id)},
          {"organization_id", "org-1"},
          {"site_id", "site-1"},
          {"payload_hash", std::string(64, 'a')},
          {"template_revision", "tr"},
          {"intent", {{"action", "publish"}}},
          {"content", article("<p>Hi</p>")},
          {"created_at", "2026-01-02T03:04:05Z"}};
}

// The default revision r1 is the one kPublishRequest names. An answer for another revision fails
// the check of a publication's answer, which one row below relies on.
json operation(std::string id = "op1", std::string state = "verified", std::string revision = "r1") {
  return {{"operation_id", std::move(id)},  {"draft_id", "d1"},           {"revision_id", std::move(revision)},
          {"state", std::move(state)},      {"cms_committed", true},      {"media_effects", "none"},
          {"uploaded_asset_ids", json::array()}, {"permalink", nullptr}, {"remote_revision", "rr1"},
          {"inventory_status", "registered"}, {"error_code", nullptr},    {"updated_at", "u"}};
}

// The current revision is r3, which no request here names, so finding r3 in the binding proves
// that it came from the answer.
json draft_read() {
  return {{"draft_id", "d1"},  {"organization_id", "org-1"}, {"site_id", "site-1"},
          {"author_id", "al"}, {"current_revision", revision("d1", "r3")},
          {"history", {revision("d1", "r3")}}, {"reviews", json::array()}, {"last_operation", operation()}};
}

json receipt() {
  return {{"preview_id", "p1"},         {"revision_id", "r1"},    {"fingerprint", kFingerprint},
          {"template_revision", "t"},   {"render_version", "v"},  {"kind", "site_render"},
          {"status", "ready"},          {"expires_at", "e"},      {"warnings", json::array()}};
}

json package() {
  return {{"preview_id", "p1"}, {"revision_id", "r1"}, {"fingerprint", kFingerprint},
          {"html", "<p>Preview</p>"}, {"assets", json::array()}, {"expires_at", "e"}};
}

json review(std::string decision = "pending") {
  return {{"review_id", "v1"},     {"revision_id", "r1"},  {"preview_id", "p1"},
          {"reviewer_id", "bo"},   {"submitter_id", "al"}, {"fingerprint", kFingerprint},
          {"decision", std::move(decision)}, {"comment", ""}, {"created_at", "c"}};
}

json follow_up() { return {{"draft_id", "d1"}, {"enabled", false}, {"state", "cancelled"}, {"evidence", json::array()}}; }

// Site and publish target equal those of the fixture's context. Changing publish_target_id alone
// is enough for create_draft to refuse with kTargetChanged.
json target() {
  const json none = json::array();
  return {{"site_id", "site-1"},       {"organization_id", "org-1"}, {"publish_target_id", "target-1"},
          {"label", "Blog"},           {"authors", none},            {"categories", none},
          {"tags", none},              {"templates", none},          {"reviewers", none},
          {"bridge_version", "2"},     {"template_revision", "tr"},  {"render_version", "r"},
          {"preview_supported", true}, {"guarded_write_supported", true}, {"separate_reviewer_required", false},
          {"policy_revision", "p"}};
}

const json kPublishRequest = {{"draft_id", "d1"}, {"revision_id", "r1"}, {"preview_id", "p1"},
                              {"approval_id", "ap1"}, {"fingerprint", kFingerprint}};
// The publish request without draft_id, which travels in the path. The same object is expected as
// the body sent and as the request saved in the reservation.
const json kPublishBody = {{"revision_id", "r1"}, {"preview_id", "p1"}, {"approval_id", "ap1"},
                           {"fingerprint", kFingerprint}};

// Builds the error a scripted answer returns and the test expects back. With an operation id the
// publication stays pending, even for a code that would otherwise settle it.
PublishingError service_refusal(std::string code, std::optional<std::string> operation_id = std::nullopt) {
  PublishingError error = failure(code, service_message(code));
  error.operation_id = std::move(operation_id);
  return error;
}

// Googletest builds a new fixture for every test, but the rows of a table share one, so the loops
// below reset the binding file, the ask counter and the identity where a row could disturb the
// next. Members initialise in declaration order: root needs dir, context needs root, and the
// client needs the transport and the lock.
struct Actions : testing::Test {
  TempDir dir;
  fs::path root = fs::canonical(dir.path());
  FakeTransport transport;
  PublishingIdentity identity = transport.current_identity();
  PublishingContext context{root.string(), "article.md", digest(kDocument), "site-1", "target-1"};
  // A lock of the fixture's own, handed to the client, so a test that leaves it failed does not
  // affect the process-wide one from LOCK().
  binding_lock::Lock lock;
  PublishingClient client{transport, wall_seconds, lock};
  int asks = 0;
  int fail_at = 0;  // the ask that fails; 0: none
  // The counter is raised before the comparison, so the first ask is number 1 and a fail_at of 0
  // can never match. With fail_at 2 the first ask passes, the second fails and a third would pass
  // again.
  DocumentCheck guard = [this] {
    return ++asks == fail_at ? Delivery<void>::fail(failure(kVaultChangedDuringDelivery)) : Delivery<void>::ok();
  };

  void SetUp() override { dir.write("article.md", kDocument); }

  // The name depends on the root, the context and the identity, so it must be worked out with the
  // same three values the client uses.
  fs::path file() const { return root / ".quillo/state/publishing" / filename(root, context, identity); }
  // Also called when the file has just been removed, so loading must then yield a fresh binding.
  // EXPECT is used because ASSERT cannot return from a function with a result; after a failed load
  // the test goes on with an empty binding and is already marked as failed.
  PublicationBinding on_disk() {
    auto loaded = load_binding(root, context, identity);
    EXPECT_TRUE(loaded) << loaded.error.message;
    return loaded ? *loaded : PublicationBinding{};
  }
  // Saves the binding of the document with draft d1, changed by `change`.
  void bind(const std::function<void(PublicationBinding&)>& change = [](PublicationBinding&) {}) {
    PublicationBinding binding = on_disk();
    binding.draft_id = "d1";
    // Runs after the draft id is set, so a change can also take it away again, as no_draft does.
    change(binding);
    // ASSERT leaves only this helper, not the calling test, which carries on after a failed save.
    ASSERT_TRUE(save_binding(root, context, identity, binding));
  }
  Delivery<json> run(std::string_view action, json request) {
    return client.execute(action, context, std::move(request), guard);
  }
  void expect_error(const Delivery<json>& got, const PublishingError& expected) {
    // The answer is dumped only when the check fails, which is when there is a value to dump.
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error, expected);
  }
};

// Each row starts from a fresh binding, scripts one answer, runs the action and then checks three
// things: the request as sent, the number of guard asks and what the binding file holds
// afterwards.
TEST_F(Actions, EachActionSendsItsRequestAndRecordsItsAnswer) {
  struct Case {
    std::string action;
    json request;
    std::string method;
    std::string path;
    // Empty means that no body is sent at all, as for the reads and for the cancel and reconcile
    // posts.
    std::optional<json> body;
    json answer;
    // Receives the key that was sent, because it is known only after the run and a publication
    // must have saved that same key.
    std::function<void(const PublicationBinding&, const std::string& key)> recorded;
  };
  const std::string hash = digest(kDocument);
  auto no_reservation = [](const PublicationBinding& b) { EXPECT_TRUE(b.reservations.empty()); };
  // The returned check copies its values, since draft and id are gone once this lambda returns.
  // Only revise passes true for uploaded: creating a draft or a recovery revision leaves
  // last_uploaded_hash empty.
  auto revision_recorded = [&](std::string draft, std::string id, bool uploaded) {
    return [=](const PublicationBinding& b, const std::string&) {
      EXPECT_EQ(b.draft_id, draft);
      EXPECT_EQ(b.revision_id, id);
      EXPECT_EQ(b.last_uploaded_hash, uploaded ? std::optional(hash) : std::nullopt);
      EXPECT_TRUE(b.reservations.empty());
    };
  };
  // The draft and op1 are what bind saved before the run, so they must come through untouched. The
  // revision stays empty even though several of these requests name r1.
  auto nothing_recorded = [&](const PublicationBinding& b, const std::string&) {
    EXPECT_EQ(b.draft_id, "d1");
    EXPECT_FALSE(b.revision_id);
    EXPECT_EQ(b.operation_id, "op1");
    EXPECT_FALSE(b.last_operation);
    no_reservation(b);
  };
  // An operation answer: recorded, and a publication's reservation kept with its id.
  auto operation_recorded = [&](bool publication) {
    return [=](const PublicationBinding& b, const std::string& key) {
      EXPECT_EQ(b.operation_id, "op1");
      EXPECT_EQ(b.last_verified_remote_revision, "rr1");
      // Must stop here when nothing was recorded, because the next line reads through the
      // optional.
      ASSERT_TRUE(b.last_operation);
      EXPECT_EQ(b.last_operation->state, "verified");
      // Polling, cancelling and reconciling leave no reservation behind, whereas a successful
      // start or restore keeps its own.
      if (!publication) return no_reservation(b);
      EXPECT_EQ(b.operation_key, key);
      // The size is asserted first, since begin() of an empty map must not be dereferenced.
      ASSERT_EQ(b.reservations.size(), 1u);
      const Reservation& kept = b.reservations.begin()->second;
      EXPECT_EQ(kept.idempotency_key, key);
      EXPECT_EQ(kept.operation_id, "op1");
      EXPECT_EQ(kept.publication_request, kPublishBody);
    };
  };
  // Two actions need a second look. follow_up is a GET without "enabled" and a PUT with it, even
  // when the value is false. create_draft is answered with d2 while d1 is bound, so the recorded
  // draft id must come from the answer.
  const Case cases[] = {
      // Extra keys of a new draft are ignored; the body is the binding's own.
      {"create_draft", {{"content", article()}, {"title", "x"}}, "POST", "/api/quillo/v1/article-drafts",
       json{{"client_document_uuid", kUuid}, {"content", article()}, {"site_id", "site-1"}},
       revision("d2", "r1"), revision_recorded("d2", "r1", false)},
      // A preview id is dropped from a whitelisted body.
      {"revise",
       {{"draft_id", "d1"}, {"expected_revision_id", "r1"}, {"preview_id", "p1"},
        {"content", article("<p>Hi</p>", {kAsset})}},
       "POST", kBase + "/revisions",
       json{{"expected_revision_id", "r1"}, {"content", article("<p>Hi</p>", {kAsset})}}, revision("d1", "r2"),
       revision_recorded("d1", "r2", true)},
      {"read_draft", {{"draft_id", "d1"}}, "GET", kBase, std::nullopt, draft_read(),
       [](const PublicationBinding& b, const std::string&) {
         EXPECT_EQ(b.revision_id, "r3");
         EXPECT_EQ(b.operation_id, "op1");
         ASSERT_TRUE(b.last_operation);
         EXPECT_EQ(b.last_operation->operation_id, "op1");
       }},
      {"prepare_preview", {{"draft_id", "d1"}, {"revision_id", "r1"}}, "POST", kBase + "/previews",
       json{{"revision_id", "r1"}}, receipt(), nothing_recorded},
      {"read_preview", {{"draft_id", "d1"}, {"preview_id", "p1"}}, "GET", kBase + "/previews/p1", std::nullopt,
       receipt(), nothing_recorded},
      {"preview_package", {{"draft_id", "d1"}, {"preview_id", "p1"}}, "GET", kBase + "/previews/p1/package",
       std::nullopt, package(), nothing_recorded},
      {"submit", {{"draft_id", "d1"}, {"revision_id", "r1"}, {"preview_id", "p1"}, {"reviewer_id", "bo"}}, "POST",
       kBase + "/submit", json{{"revision_id", "r1"}, {"preview_id", "p1"}, {"reviewer_id", "bo"}}, review(),
       nothing_recorded},
      {"decide",
       {{"draft_id", "d1"}, {"revision_id", "r1"}, {"preview_id", "p1"}, {"fingerprint", kFingerprint},
        {"decision", "approve"}, {"comment", "Fine"}},
       "POST", kBase + "/decisions",
       json{{"revision_id", "r1"}, {"preview_id", "p1"}, {"fingerprint", kFingerprint}, {"decision", "approve"},
            {"comment", "Fine"}},
       review("approve"), nothing_recorded},
      {"start", kPublishRequest, "POST", kBase + "/publish", kPublishBody, operation(), operation_recorded(true)},
      {"restore", kPublishRequest, "POST", kBase + "/restore", kPublishBody, operation(), operation_recorded(true)},
      {"recovery_revision",
       {{"draft_id", "d1"}, {"publication_id", "pub1"}, {"expected_remote_revision", "rr1"}, {"action", "unpublish"}},
       "POST", kBase + "/recovery-revisions",
       json{{"publication_id", "pub1"}, {"expected_remote_revision", "rr1"}, {"action", "unpublish"}},
       revision("d1", "r4"), revision_recorded("d1", "r4", false)},
      {"follow_up", {{"draft_id", "d1"}}, "GET", kBase + "/follow-up", std::nullopt, follow_up(), nothing_recorded},
      {"follow_up", {{"draft_id", "d1"}, {"enabled", false}}, "PUT", kBase + "/follow-up", json{{"enabled", false}},
       follow_up(), nothing_recorded},
      {"operation", {{"operation_id", "op1"}}, "GET", "/api/quillo/v1/publication-operations/op1", std::nullopt,
       operation(), operation_recorded(false)},
      {"cancel", {{"operation_id", "op1"}}, "POST", "/api/quillo/v1/publication-operations/op1/cancel",
       std::nullopt, operation(), operation_recorded(false)},
      {"reconcile", {{"operation_id", "op1"}}, "POST", "/api/quillo/v1/publication-operations/op1/reconcile",
       std::nullopt, operation(), operation_recorded(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.method);
    // Without this a row would inherit the revision, operation and reservations saved by the row
    // before it.
    fs::remove(file());
    bind([&](PublicationBinding& b) {
      // Fixed here because create_draft sends it in its body, where the table expects a known
      // value.
      b.client_document_uuid = kUuid;
      // The operation, cancel and reconcile rows need op1 to be bound; an operation the binding
      // does not know is refused with kOperationOtherDocument.
      b.operation_id = "op1";
      // The receipt lets the revise row name kAsset in its content. Without it the same request is
      // refused with kUploadEveryImage.
      b.assets.emplace(std::string(64, 'b'),
                       AssetReceipt{kAsset, "d1", "ready", std::string(64, 'b'), 10, "image/png", 1, 1});
    });
    // create_draft reads the site's target before it posts, so it needs a second scripted answer.
    if (c.action == "create_draft") transport.answer("GET", kTargetPath, Answer::ok(target()));
    transport.answer(c.method, c.path, Answer::ok(c.answer));
    asks = 0;

    auto reply = run(c.action, c.request);
    ASSERT_TRUE(reply) << reply.error.message;
    EXPECT_TRUE(reply->is_object());
    const auto sent = transport.requests();
    ASSERT_FALSE(sent.empty());
    // The last request is the action's own; for create_draft the target read comes before it.
    const auto& request = sent.back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.body, c.body);
    // Writes carry an idempotency key and reads do not, so the method alone decides.
    EXPECT_EQ(request.key.has_value(), c.method != "GET");
    if (request.key) {
      EXPECT_TRUE(quillo_core::util::is_lower_uuid(*request.key));
    }
    // Reads and writes alike ask three times, and the extra target read of create_draft adds no
    // ask. What lies between the asks is pinned down in
    // TheGuardIsAskedBeforeSendingAndAfterSaving.
    EXPECT_EQ(asks, 3);

    const PublicationBinding saved = on_disk();
    EXPECT_EQ(saved.last_local_hash, hash);
    // A read has no key and passes an empty string. The check that compares keys is used with
    // start and restore, which always post.
    c.recorded(saved, request.key.value_or(""));
  }
}

// Nested `levels` deep, the request object itself counting as one level.
json nested_request(int levels) {
  // The string itself is no level. For 3 levels the loop wraps it twice, giving [["r1"]], and the
  // request object is the third.
  json inner = "r1";
  for (int i = 1; i < levels; ++i) inner = json::array({inner});
  return {{"draft_id", "d1"}, {"revision_id", inner}};
}

// An allowed key wins over the rule that drops path ids: preview_id stays here because it is
// listed, while the revise row above loses it. The depth limit is inclusive, so 64 levels pass and
// 65 are refused.
TEST(RequestBody, CopiesAllowedKeysDropsPathIdsRefusesTheRest) {
  const std::string_view allowed[] = {"revision_id", "preview_id"};
  struct Case {
    std::string label;
    json request;
    // Exactly one of body and error is set in each row, and the loop picks its checks by whether a
    // body is there.
    std::optional<json> body;
    std::optional<ErrorText> error;
  };
  const Case cases[] = {
      {"allowed and path ids", {{"draft_id", "d1"}, {"operation_id", "o"}, {"revision_id", "r1"}},
       json{{"revision_id", "r1"}}, std::nullopt},
      {"an allowed path id stays", {{"preview_id", "p1"}}, json{{"preview_id", "p1"}}, std::nullopt},
      {"nothing", json::object(), json::object(), std::nullopt},
      {"64 levels", nested_request(64), json{{"revision_id", nested_request(64)["revision_id"]}}, std::nullopt},
      {"65 levels", nested_request(65), std::nullopt, kInvalidDeliveryRequest},
      {"another key", {{"revision_id", "r1"}, {"title", "x"}}, std::nullopt, kUnexpectedRequestField},
      {"not an object", json::array({"revision_id"}), std::nullopt, kInvalidDeliveryRequest},
      {"null", nullptr, std::nullopt, kInvalidDeliveryRequest},
  };
  for (const Case& c : cases) {
    auto body = request_body(c.request, allowed);
    if (c.body) {
      ASSERT_TRUE(body) << c.label << ": " << body.error.message;
      EXPECT_EQ(*body, *c.body) << c.label;
    } else {
      ASSERT_FALSE(body) << c.label;
      EXPECT_EQ(body.error, failure(*c.error)) << c.label;
    }
  }
}

// Besides the error, each row compares the number of requests and the whole text of the binding
// file before and after, so even a harmless rewrite with other content would show.
TEST_F(Actions, RefusalsBeforeTheWriteSendNothingAndSaveNothing) {
  struct Case {
    std::string label;
    std::string action;
    json request;
    ErrorText error;
    // Applied before the file is read for comparison, so it shapes the starting state and does not
    // count as a change.
    std::function<void(PublicationBinding&)> binding = [](PublicationBinding&) {};
    // Runs after the file and the request count are noted, just before the action.
    std::function<void(Actions&)> setup = [](Actions&) {};
    std::size_t target_reads = 0;  // the GET of the site's target that create_draft reads first
  };
  // The content names no asset, so this request needs no receipt and each variant below is refused
  // for its own reason.
  const json revise = {{"draft_id", "d1"}, {"expected_revision_id", "r1"}, {"content", article("<p>Hi</p>")}};
  json with_title = revise;
  with_title["title"] = "Spring";
  json unknown_image = revise;
  unknown_image["content"] = article("<p>Hi</p>", {kAsset});
  auto no_draft = [](PublicationBinding& b) { b.draft_id.reset(); };
  // Does the same as the default, but a row that gives a setup must fill this field first.
  auto keep = [](PublicationBinding&) {};
  // The rows also fix the order of checks: an unknown action with the bound draft is refused as
  // unknown, but without a draft id the missing id is reported first.
  const Case cases[] = {
      {"a top-level title", "revise", with_title, kUnexpectedRequestField},
      {"an image never uploaded", "revise", unknown_image, kUploadEveryImage},
      {"the saved document changed", "revise", revise, kSavedDocumentChanged, keep,
       [](Actions& t) { t.dir.write("article.md", "changed"); }},
      {"a body before the draft", "create_draft", {{"content", article("<p>Hi</p>")}}, kDraftFirst},
      {"the site's target changed", "create_draft", {{"content", article()}}, kTargetChanged, keep,
       [](Actions& t) {
         json moved = target();
         moved["publish_target_id"] = "target-2";
         t.transport.answer("GET", kTargetPath, Answer::ok(moved));
       },
       1},
      {"another draft", "read_draft", {{"draft_id", "d2"}}, kDraftNotBound},
      {"no bound draft", "read_draft", {{"draft_id", "d1"}}, kDraftNotBound, no_draft},
      {"no draft id", "submit", {{"revision_id", "r1"}}, kMissingResourceId},
      {"an unknown action", "publish_now", {{"draft_id", "d1"}}, kUnknownAction},
      {"an unknown action without a draft", "publish_now", json::object(), kMissingResourceId},
      {"no bound operation", "operation", {{"operation_id", "op1"}}, kOperationOtherDocument},
      {"a preview id with a slash", "read_preview", {{"draft_id", "d1"}, {"preview_id", "p/1"}}, kInvalidResourceId},
      {"enabled as text", "follow_up", {{"draft_id", "d1"}, {"enabled", "true"}}, kInvalidOrOversizedResponse},
      {"no review scope", "decide", {{"draft_id", "d1"}, {"revision_id", "r1"}}, kEnableDeliveryAccess, keep,
       [](Actions& t) {
         // The list leaves out a scope for reviews, so decide is refused although the other
         // article scopes are there.
         t.transport.set_scopes({"website:read", "brand:read", "article:read", "article:draft", "article:publish"});
       }},
      {"nested 65 levels", "start", nested_request(65), kInvalidDeliveryRequest},
      {"nothing to resume", "resume_pending", nullptr, kNothingToResume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file());
    // Puts the text back after the row that changed it; otherwise the later rows would no longer
    // match the digest in the context.
    dir.write("article.md", kDocument);
    bind(c.binding);
    const std::string before = quillo_test::read_file(file());
    const std::size_t sent = transport.requests().size();
    c.setup(*this);

    expect_error(run(c.action, c.request), failure(c.error));
    EXPECT_EQ(transport.requests().size(), sent + c.target_reads);
    EXPECT_EQ(quillo_test::read_file(file()), before);
    // Restores the identity noted at the start, so the scopes cut down by one row do not reach the
    // next.
    transport.set_identity(identity);
  }
}

// A publication counts as settled only by a refusal that names no operation. SITE_UNSUPPORTED
// alone clears operation_key, while REVIEW_STALE with op8 keeps it and records op8, and a lost or
// mismatched answer leaves the outcome open.
TEST_F(Actions, AFailedPublicationSavesOnlyWhatItsErrorSettles) {
  struct Case {
    std::string label;
    Answer answer;
    std::optional<PublishingError> error;  // none: the answer's check fails
    bool pending;                          // operation_key still the key sent
    std::optional<std::string> operation_id;
  };
  const Case cases[] = {
      {"a definitive refusal", Answer::fail(service_refusal("SITE_UNSUPPORTED")), service_refusal("SITE_UNSUPPORTED"),
       false, std::nullopt},
      {"an error naming the operation", Answer::fail(service_refusal("DELIVERY_FAILED", "op7")),
       service_refusal("DELIVERY_FAILED", "op7"), true, "op7"},
      {"a refusal naming the operation", Answer::fail(service_refusal("REVIEW_STALE", "op8")),
       service_refusal("REVIEW_STALE", "op8"), true, "op8"},
      {"no answer", Answer::fail(network_unavailable()), network_unavailable(), true, std::nullopt},
      {"an answer for another revision", Answer::ok(operation("op9", "queued", "r2")), std::nullopt, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file());
    bind();
    transport.answer("POST", kBase + "/publish", c.answer);

    auto got = run("start", kPublishRequest);
    expect_error(got, c.error.value_or(failure(kInvalidOrOversizedResponse)));
    // The key is made during the run, so it is taken from the request that went out and compared
    // with what was saved.
    const std::string key = *transport.requests().back().key;
    const PublicationBinding saved = on_disk();
    EXPECT_EQ(saved.operation_key, c.pending ? std::optional(key) : std::nullopt);
    // For the answer about r2 this is empty: op9 must not be recorded, because the answer does not
    // belong to the requested revision r1.
    EXPECT_EQ(saved.operation_id, c.operation_id);
    EXPECT_FALSE(saved.last_operation);
    // The reservation stays whatever happened, so the same request keeps its key.
    ASSERT_EQ(saved.reservations.size(), 1u);
    const Reservation& kept = saved.reservations.begin()->second;
    EXPECT_EQ(kept.idempotency_key, key);
    EXPECT_EQ(kept.operation_id, c.operation_id);
    EXPECT_EQ(kept.publication_request, kPublishBody);
  }
}

// Follows one publication through its stages: sent without an answer, sent again under the same
// key, then polled once its operation id is known.
TEST_F(Actions, ResumingAnOpenPublicationResendsItThenPollsItsOperation) {
  bind();
  transport.answer("POST", kBase + "/publish", Answer::fail(network_unavailable()));
  expect_error(run("start", kPublishRequest), network_unavailable());
  const auto first = transport.requests().back();

  transport.answer("POST", kBase + "/publish", Answer::ok(operation("op8", "writing_cms")));
  // The draft id given here is ignored. The resend is built from the saved reservation, so its
  // path still names d1.
  auto resumed = client.execute("resume_pending", context, json{{"draft_id", "other"}}, guard);
  ASSERT_TRUE(resumed) << resumed.error.message;
  EXPECT_EQ((*resumed)["state"], "writing_cms");
  const auto again = transport.requests().back();
  EXPECT_EQ(again.path, first.path);
  EXPECT_EQ(again.body, first.body);
  // The same key marks the resend as the same publication, so a first request that did arrive need
  // not lead to a second one.
  EXPECT_EQ(again.key, first.key);
  PublicationBinding saved = on_disk();
  EXPECT_EQ(saved.operation_key, first.key);
  EXPECT_EQ(saved.operation_id, "op8");
  EXPECT_EQ(saved.reservations.begin()->second.operation_id, "op8");

  // Another publication waits for this one's outcome.
  json other = kPublishRequest;
  // A different approval makes this a new publication rather than a repeat of the pending one,
  // which is still in state writing_cms.
  other["approval_id"] = "ap2";
  expect_error(run("start", other), failure(kCheckOutcomeFirst));

  transport.answer("GET", "/api/quillo/v1/publication-operations/op8", Answer::ok(operation("op8", "verified")));
  auto polled = run("resume_pending", nullptr);
  ASSERT_TRUE(polled) << polled.error.message;
  // With op8 in the binding, resuming only reads that operation and does not post the publication
  // again.
  EXPECT_EQ(transport.requests().back().method, "GET");
  EXPECT_FALSE(transport.requests().back().key);
  saved = on_disk();
  EXPECT_EQ(saved.last_verified_remote_revision, "rr1");
  EXPECT_EQ(saved.last_operation->state, "verified");
}

// Each row alters the saved reservation between the failed start and the resume. The resume must
// notice this and refuse without sending, as it would otherwise repeat something other than what
// was first requested.
TEST_F(Actions, AResumedPublicationMustMatchItsSavedRequest) {
  struct Case {
    std::string label;
    std::function<void(Reservation&)> change;
    ErrorText error;
  };
  const Case cases[] = {
      {"another path", [](Reservation& r) { r.path = kBase + "/submit"; }, kInvalidOrOversizedResponse},
      {"no saved request", [](Reservation& r) { r.publication_request.reset(); }, kNoSavedRetry},
      {"a changed request",
       [](Reservation& r) { (*r.publication_request)["approval_id"] = "ap2"; }, kInvalidOrOversizedResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file());
    bind();
    transport.answer("POST", kBase + "/publish", Answer::fail(network_unavailable()));
    expect_error(run("start", kPublishRequest), network_unavailable());
    PublicationBinding binding = on_disk();
    // The failed start left exactly one reservation. Only its contents change; operation_key and
    // the entry's place in the map stay, so the resume still finds it.
    c.change(binding.reservations.begin()->second);
    ASSERT_TRUE(save_binding(root, context, identity, binding));
    // Counted after the start has sent its own request, so any difference comes from the resume.
    const std::size_t sent = transport.requests().size();

    expect_error(run("resume_pending", nullptr), failure(c.error));
    EXPECT_EQ(transport.requests().size(), sent);
  }
}

// For a write that is not a publication the reservation lives until an answer confirms it.
// Repeating the same request after a lost answer finds it and reuses the key, and the confirmed
// answer then removes it.
TEST_F(Actions, AFailedWriteKeepsItsKeyUntilItIsConfirmed) {
  bind();
  const json decide = {{"draft_id", "d1"}, {"revision_id", "r1"}, {"preview_id", "p1"},
                       {"fingerprint", kFingerprint}, {"decision", "approve"}, {"comment", ""}};
  transport.answer("POST", kBase + "/decisions", Answer::fail(network_unavailable()));
  expect_error(run("decide", decide), network_unavailable());
  EXPECT_EQ(on_disk().reservations.size(), 1u);

  transport.answer("POST", kBase + "/decisions", Answer::ok(review("approve")));
  ASSERT_TRUE(run("decide", decide));
  // The fixture is new, so these two are the only requests: the lost one and its repeat.
  const auto sent = transport.requests();
  EXPECT_EQ(sent[0].key, sent[1].key);
  EXPECT_TRUE(on_disk().reservations.empty());
}

TEST_F(Actions, TheGuardIsAskedBeforeSendingAndAfterSaving) {
  const json submit = {{"draft_id", "d1"}, {"revision_id", "r1"}, {"preview_id", "p1"}, {"reviewer_id", "bo"}};
  struct Case {
    int fail_at;
    std::size_t sent;
    std::size_t reservations;  // on disk afterwards
  };
  // Failing the first ask stops before anything is saved. Failing the second leaves a reservation
  // that was saved but never sent. Failing the third comes after the answer was saved, so the
  // reservation is gone, yet the caller still gets the error.
  const Case cases[] = {{1, 0, 0}, {2, 0, 1}, {3, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    fs::remove(file());
    bind();
    const std::size_t before = transport.requests().size();
    transport.answer("POST", kBase + "/submit", Answer::ok(review()));
    asks = 0;
    fail_at = c.fail_at;

    expect_error(run("submit", submit), failure(kVaultChangedDuringDelivery));
    EXPECT_EQ(transport.requests().size(), before + c.sent);
    EXPECT_EQ(on_disk().reservations.size(), c.reservations);
    // The document's hash is saved between the first and the second ask, so it is missing only
    // when the first one fails.
    EXPECT_EQ(on_disk().last_local_hash.has_value(), c.fail_at > 1);
  }
}

TEST_F(Actions, AHolderThatThrowsLeavesTheLockFailed) {
  bind();
  // The exception passes through the action while it holds the delivery lock, which marks the lock
  // as failed.
  transport.handle([](const FakeTransport::Request&) -> Answer { throw std::runtime_error("worker stopped"); });
  EXPECT_THROW((void)run("read_draft", {{"draft_id", "d1"}}), std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  EXPECT_FALSE(binding_lock::LOCK().poisoned());

  const std::size_t sent = transport.requests().size();
  asks = 0;
  // Once the lock has failed, actions and the binding query are both refused before the guard is
  // asked or a request is sent, as the counts below show.
  expect_error(run("read_draft", {{"draft_id", "d1"}}), failure(kLocalStateUnsafe));
  auto binding = client.binding(context, guard);
  ASSERT_FALSE(binding);
  EXPECT_EQ(binding.error, failure(kLocalStateUnsafe));
  EXPECT_EQ(asks, 0);
  EXPECT_EQ(transport.requests().size(), sent);
}

// The query works on local files alone: it asks the guard twice instead of three times and sends
// nothing, neither when it creates the file nor when it reads it back.
TEST_F(Actions, TheBindingQueryCreatesTheFileOnce) {
  auto first = client.binding(context, guard);
  ASSERT_TRUE(first) << first.error.message;
  EXPECT_EQ(asks, 2);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_FALSE(first->draft_id);
  EXPECT_FALSE(first->operation_key);
  auto second = client.binding(context, guard);
  ASSERT_TRUE(second);
  // An equal id shows that the second call read the saved file instead of making a new binding.
  EXPECT_EQ(second->client_document_uuid, first->client_document_uuid);

  // The binding file is still there, but without its document the query is refused.
  fs::remove(root / "article.md");
  auto missing = client.binding(context, guard);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error, failure(kFileMissing));
  EXPECT_TRUE(transport.requests().empty());
}

TEST_F(Actions, TheTargetQueryChecksTheSiteId) {
  // A slash would change the request path the id is put into, so the id is checked before anything
  // is sent.
  auto refused = client.target("site/1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, failure(kInvalidResourceId));
  EXPECT_TRUE(transport.requests().empty());

  transport.answer("GET", kTargetPath, Answer::ok(target()));
  auto got = client.target("site-1");
  ASSERT_TRUE(got) << got.error.message;
  EXPECT_EQ(got->publish_target_id, "target-1");
}

}  // namespace

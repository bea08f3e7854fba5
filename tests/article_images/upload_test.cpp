// Delivering one article image: what is refused before anything is sent, the
// registration, transfer and completion in order with their keys, the guard asked
// before each network step, and what the binding file holds after each outcome.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "core/publishing/binding_file.h"
#include "core/publishing/client.h"
#include "core/publishing/files.h"
#include "core/publishing/images.h"
#include "core/publishing/upload.h"
#include "core/util/uuid.h"
#include "tests/article_images/image_bytes.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::publishing;
using namespace article_images_test;
using quillo_core::util::json;
using quillo_test::FakeTransport;
using quillo_test::TempDir;

// A fixed clock keeps the grant checks repeatable: the default expiry in 2030 lies ahead of it,
// and the 2023-01-01 expiry used below lies behind it.
constexpr std::uint64_t kNow = 1'700'000'000;  // 2023-11-14
const std::string kRegistration = "/api/quillo/v1/article-drafts/d-1/assets";
// Built from kRegistration, which must be defined first: these strings are initialized in the
// order they appear in the file. The ids d-1 and a-1 have to match those in registered() and
// receipt_for().
const std::string kCompletion = kRegistration + "/a-1/complete";
const std::string kDocument = "# Launch\n\n![Cover](images/cover.png)\n";

// The defaults form a grant the client accepts. A test changes one argument at a time, so a
// refusal can be traced to that field.
json grant(std::uint64_t max_bytes = kMaxImageBytes, std::string method = "PUT",
           std::string expires_at = "2030-01-01T00:00:00Z") {
  return {{"url", "https://uploads.example/put/a-1"},
          {"method", method},
          {"headers", {{"content-type", "image/png"}}},
          {"expires_at", expires_at},
          {"max_bytes", max_bytes}};
}

// Passing nullptr for `upload` gives a JSON null, which is an answer that has the key but no
// grant.
json registered(std::string status = "pending", json upload = grant()) {
  return {{"asset_id", "a-1"}, {"draft_id", "d-1"}, {"status", status}, {"upload", upload}};
}

// Derives the receipt from the bytes themselves, so it agrees with what the client measures. The
// bytes must have a readable image header, because the optional is dereferenced without a check.
AssetReceipt receipt_for(const std::string& bytes) {
  const ImageHeader header = *image_header(bytes);
  return {"a-1", "d-1", "ready", digest(bytes), bytes.size(), std::string(header.mime), header.width, header.height};
}

// The order of the members matters: `root` is computed from `dir`, `identity` and `client` from
// `transport`, and `context` from `root`. Moving one above what it uses would read an object that
// is not constructed yet.
struct UploadAsset : testing::Test {
  TempDir dir;
  fs::path root = fs::canonical(dir.path());
  std::string image = png(1600, 900);
  FakeTransport transport;
  PublishingIdentity identity = transport.current_identity();
  PublishingContext context{root.string(), "article.md", digest(kDocument), "site-1", "target-1"};
  PublicationBinding binding;
  PublishingClient client{transport, [] { return kNow; }};
  // Counts the guard calls made through upload(). The number passed to `on_ask` starts at 1, so a
  // test can act at one chosen step.
  int asks = 0;
  std::function<Delivery<void>(int)> on_ask = [](int) { return Delivery<void>::ok(); };

  void SetUp() override {
    dir.write("article.md", kDocument);
    dir.write("images/cover.png", image);
    // Nothing has been saved at this point, so this also relies on a load without a binding file
    // succeeding. The draft id is then set and saved, because an upload is refused unless the
    // binding names the requested draft.
    binding = on_disk();
    binding.draft_id = "d-1";
    ASSERT_TRUE(save_binding(root, context, identity, binding));
  }

  // Reads the saved state afresh, so tests can compare it with the `binding` held in memory. A
  // failed load is recorded as a test failure, and the test goes on with an empty binding instead
  // of dereferencing an error.
  PublicationBinding on_disk() {
    auto loaded = load_binding(root, context, identity);
    EXPECT_TRUE(loaded) << loaded.error.message;
    return loaded ? *loaded : PublicationBinding{};
  }
  // The name depends on the root, the context and the identity, so it has to be worked out again
  // whenever a test changes one of them.
  fs::path binding_file() const { return root / ".quillo/state/publishing" / filename(root, context, identity); }

  // Prepares one successful answer for each of the two POST requests. A test that expects to stop
  // early can still use it, and then checks by the request count that the completion was not sent.
  void answer_both(json registration, AssetReceipt receipt) {
    transport.answer("POST", kRegistration, FakeTransport::Answer::ok(std::move(registration)));
    transport.answer("POST", kCompletion, FakeTransport::Answer::ok(to_value(receipt)));
  }

  Delivery<json> upload(json request = {{"draft_id", "d-1"}, {"local_path", "images/cover.png"}}) {
    // upload_asset updates `binding` in place as well as the file on disk, so a second call from
    // the same test continues from the state the first one left.
    return client.upload_asset(root, context, identity, binding, request, [this] { return on_ask(++asks); });
  }
};

TEST_F(UploadAsset, RegistersTransfersAndConfirmsInOrder) {
  answer_both(registered(), receipt_for(image));
  auto reply = upload();
  ASSERT_TRUE(reply) << reply.error.message;
  EXPECT_EQ(*reply, to_value(receipt_for(image)));

  const auto requests = transport.requests();
  // Only the registration and the completion count as requests. The transfer of the bytes is
  // recorded separately in uploads().
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kRegistration);
  EXPECT_EQ(requests[0].body, (json{{"bytes", image.size()},
                                    {"mime", "image/png"},
                                    {"name", "cover.png"},
                                    {"sha256", digest(image)}}));
  EXPECT_EQ(requests[1].path, kCompletion);
  EXPECT_EQ(requests[1].body, std::nullopt);
  // Both keys must exist before the next line dereferences the first. The registration and the
  // completion are separate operations, so each needs a key of its own.
  ASSERT_TRUE(requests[0].key && requests[1].key);
  EXPECT_TRUE(quillo_core::util::parse_uuid(*requests[0].key));
  EXPECT_NE(requests[0].key, requests[1].key);

  const auto uploads = transport.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].bytes, image);
  EXPECT_EQ(uploads[0].grant.url, "https://uploads.example/put/a-1");
  EXPECT_EQ(uploads[0].identity, identity);
  // The four asks come before the registration, before the transfer, before the completion and
  // after the receipt has been saved.
  EXPECT_EQ(asks, 4);

  // A finished delivery leaves the same state in memory and on disk: the reservation is gone and
  // the receipt is stored under the digest of the image bytes.
  const PublicationBinding saved = on_disk();
  EXPECT_EQ(saved, binding);
  EXPECT_TRUE(saved.reservations.empty());
  ASSERT_EQ(saved.assets.size(), 1u);
  EXPECT_EQ(saved.assets.at(digest(image)), receipt_for(image));
}

TEST_F(UploadAsset, DeliversByContentUpToTheLargestFile) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string status;
    std::size_t uploads;
    int asks;
  };
  const Case cases[] = {
      // The service already holds the bytes: no transfer, and one ask fewer.
      {"ready", png(40, 30), "ready", 0, 3},
      {"jpeg named .png", jpeg({frame(640, 480)}), "pending", 1, 4},
      {"10 MiB", png(2, 3, kMaxImageBytes), "pending", 1, 4},
  };
  // Each case gets its own folder and transport, so no receipt or request carries over from the
  // one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir other;
    root = fs::canonical(other.path());
    // Has to follow `root`, since the context would otherwise still name the folder of the fixture
    // or of the previous case.
    context.expected_vault = root.string();
    other.write("article.md", kDocument);
    other.write("images/cover.png", c.bytes);
    FakeTransport fresh;
    PublishingClient fresh_client{fresh, [] { return kNow; }};
    binding = on_disk();
    // Set in memory only, as the new folder has no saved binding. The call works from the binding
    // it is given and writes the file itself, which the last check of the loop reads back.
    binding.draft_id = "d-1";
    asks = 0;
    // For the 10 MiB case the room granted equals both the size of the image and the largest size
    // allowed, so both bounds are shown to be inclusive.
    fresh.answer("POST", kRegistration, FakeTransport::Answer::ok(registered(c.status, grant(kMaxImageBytes))));
    fresh.answer("POST", kCompletion, FakeTransport::Answer::ok(to_value(receipt_for(c.bytes))));
    auto reply = fresh_client.upload_asset(root, context, identity, binding,
                                           {{"draft_id", "d-1"}, {"local_path", "images/cover.png"}},
                                           [this] { return on_ask(++asks); });
    ASSERT_TRUE(reply) << reply.error.message;
    // For the JPEG named .png, both the registration and the reply must say image/jpeg.
    EXPECT_EQ((*reply)["mime"], std::string(image_header(c.bytes)->mime));
    EXPECT_EQ(fresh.requests()[0].body->at("mime"), (*reply)["mime"]);
    EXPECT_EQ(fresh.uploads().size(), c.uploads);
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(on_disk().assets.size(), 1u);
  }
}

TEST_F(UploadAsset, RefusesBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    json request;
    std::string document = kDocument;
    ErrorText expected;
  };
  const json gif_request = {{"draft_id", "d-1"}, {"local_path", "images/anim.gif"}};
  dir.write("images/anim.gif", "GIF89a" + std::string(40, '\0'));
  // In the two cases about the form of the path, the document names exactly the path requested.
  // The reference check is therefore met, and the refusal can only come from the path. The request
  // without a draft id is reported as such, not as belonging to another draft.
  const Case cases[] = {
      {"draft not bound", {{"draft_id", "d-2"}, {"local_path", "images/cover.png"}}, kDocument, kImageOtherDraft},
      {"no draft id", {{"local_path", "images/cover.png"}}, kDocument, kMissingResourceId},
      {"no local path", {{"draft_id", "d-1"}}, kDocument, kChooseLocalImage},
      {"local path not text", {{"draft_id", "d-1"}, {"local_path", 7}}, kDocument, kChooseLocalImage},
      {"mentioned in running text only",
       {{"draft_id", "d-1"}, {"local_path", "images/cover.png"}},
       "# Launch\n\nThe cover is images/cover.png.\n",
       kImageNotReferenced},
      {"relative to the current folder",
       {{"draft_id", "d-1"}, {"local_path", "./images/cover.png"}},
       "![Cover](./images/cover.png)",
       kChooseRegularFile},
      {"absolute", {{"draft_id", "d-1"}, {"local_path", "/tmp/x.png"}}, "![x](/tmp/x.png)", kChooseRegularFile},
      // The document is checked before the image, which does not even exist here.
      {"document not UTF-8",
       {{"draft_id", "d-1"}, {"local_path", "images/none.png"}},
       "![x](images/none.png) \xff\xfe",
       kArticleNotUtf8},
      {"not an accepted format", gif_request, "<img src=\"images/anim.gif\">", kImageFormat},
  };
  // Compared with the file at the end, to show that a refusal leaves the saved binding untouched
  // byte for byte.
  const std::string file_before = quillo_test::read_file(binding_file());
  for (const Case& c : cases) {
    dir.write("article.md", c.document);
    auto reply = upload(c.request);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error, failure(c.expected)) << c.what;
  }
  // The identity carries the scopes, so it is read again after the change, and the binding is then
  // loaded for that identity. The document left by the last case does not refer to cover.png, so
  // this error also shows that access is checked before the document.
  transport.set_scopes({"website:read", "brand:read", "article:read"});
  identity = transport.current_identity();
  binding = on_disk();
  auto reply = upload();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error, failure(kEnableImageAccess));
  // Puts the full connection back with the same origin and epoch, so the next refusal is due to
  // the missing draft id and not to the scopes.
  transport.set_identity({identity.origin, quillo_test::FakeCredentials::delivery_connection(), identity.epoch});
  identity = transport.current_identity();
  binding.draft_id.reset();
  reply = upload();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error, failure(kImageOtherDraft));

  EXPECT_TRUE(transport.requests().empty());
  EXPECT_EQ(asks, 0);
  EXPECT_EQ(quillo_test::read_file(binding_file()), file_before);
}

TEST_F(UploadAsset, HoldsADocumentToThirtyImagesAndOneHundredMegabytes) {
  // Each receipt takes its digest from the text of its number, which keeps the entries distinct
  // from each other and from the image being uploaded.
  auto receipt = [](int n, std::uint64_t bytes) {
    return AssetReceipt{"a-" + std::to_string(n), "d-1", "ready", digest(std::to_string(n)), bytes,
                        "image/png", 1, 1};
  };
  auto with = [&](int count, std::uint64_t each) {
    PublicationBinding b = binding;
    b.assets.clear();
    for (int n = 0; n < count; ++n) b.assets.emplace(digest(std::to_string(n)), receipt(n, each));
    return b;
  };
  // The bytes left for other images once this one is counted. One receipt of this size brings the
  // total to exactly the limit, and one byte more goes over it.
  const std::uint64_t room = kMaxDocumentImageBytes - image.size();
  struct Case {
    const char* what;
    PublicationBinding binding;
    bool fits;
  };
  // 29 others and this image make 30. The image must not be counted a second time on top of its
  // own entry, which would make 31 and refuse it.
  PublicationBinding thirty_with_this = with(29, 1);
  thirty_with_this.assets.emplace(digest(image), receipt_for(image));
  // The two sizes add up to 1 in wrapped 64-bit arithmetic, so a plain sum would seem to leave
  // plenty of room. The check has to notice the overflow.
  PublicationBinding wrapping = with(1, std::numeric_limits<std::uint64_t>::max());
  wrapping.assets.emplace("x", receipt(99, 2));
  const Case cases[] = {
      {"29 others", with(29, 1), true},
      {"30 others", with(30, 1), false},
      {"30 with this one", thirty_with_this, true},
      {"exactly 100 MiB in all", with(1, room), true},
      {"one byte more", with(1, room + 1), false},
      {"sizes that would wrap around", wrapping, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_fits(c.binding, digest(image), image.size()), c.fits) << c.what;
    binding = c.binding;
    // Makes the first request fail. An image that fits then shows itself by a network error and
    // one request, and one that does not fit by kTooManyImages and none.
    transport.handle([](const FakeTransport::Request&) {
      return FakeTransport::Answer::fail(network_unavailable());
    });
    // The transport is shared by all cases and keeps its list of requests, so each case is
    // measured from the count before it.
    const std::size_t sent = transport.requests().size();
    auto reply = upload();
    if (c.binding.assets.contains(digest(image))) {
      // Already confirmed for the draft: its receipt, and nothing sent.
      ASSERT_TRUE(reply) << c.what;
      EXPECT_EQ(*reply, to_value(receipt_for(image)));
      EXPECT_EQ(transport.requests().size(), sent) << c.what;
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error, c.fits ? network_unavailable() : failure(kTooManyImages)) << c.what;
    EXPECT_EQ(transport.requests().size(), sent + (c.fits ? 1 : 0)) << c.what;
  }
}

TEST_F(UploadAsset, RefusesUnusableRegistrationAnswers) {
  struct Case {
    const char* what;
    json answer;
    ErrorText expected;
    bool reservation_kept;  // refused before the answer was accepted
  };
  json other_draft = registered();
  other_draft["draft_id"] = "d-2";
  json bad_id = registered();
  bad_id["asset_id"] = "a/1";
  json extra = registered();
  extra["debug"] = true;
  // The cases fall into two groups. A wrong id, draft, status or key set rejects the answer itself
  // and keeps the reservation. A pending answer that is otherwise sound but has a missing or
  // unusable grant drops it. The room granted must be at least the size of the image and at most
  // kMaxImageBytes.
  const Case cases[] = {
      {"asset id not a resource id", bad_id, kInvalidResourceId, true},
      {"another draft", other_draft, kInvalidOrOversizedResponse, true},
      {"unknown status", registered("done"), kInvalidOrOversizedResponse, true},
      {"unknown key", extra, kInvalidOrOversizedResponse, true},
      {"pending without a grant", registered("pending", nullptr), kInvalidOrOversizedResponse, false},
      {"method in lower case", registered("pending", grant(kMaxImageBytes, "put")), kInvalidOrOversizedResponse,
       false},
      {"expired", registered("pending", grant(kMaxImageBytes, "PUT", "2023-01-01T00:00:00Z")),
       kInvalidOrOversizedResponse, false},
      {"room below the image", registered("pending", grant(image.size() - 1)), kInvalidOrOversizedResponse, false},
      {"room above any image", registered("pending", grant(kMaxImageBytes + 1)), kInvalidOrOversizedResponse,
       false},
  };
  for (const Case& c : cases) {
    binding = on_disk();
    // A reservation kept by the previous case is in the file just loaded. Without this, the next
    // case would start from it and the counts below would depend on the order of the cases.
    binding.reservations.clear();
    transport.answer("POST", kRegistration, FakeTransport::Answer::ok(c.answer));
    auto reply = upload();
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error, failure(c.expected)) << c.what;
    EXPECT_EQ(on_disk().reservations.size(), c.reservation_kept ? 1u : 0u) << c.what;
  }
  EXPECT_TRUE(transport.uploads().empty());
  // One request for each case means that the registration was sent and no completion followed it.
  EXPECT_EQ(transport.requests().size(), std::size(cases));
  EXPECT_TRUE(on_disk().assets.empty());
}

TEST_F(UploadAsset, AReceiptForOtherBytesStoresNothing) {
  AssetReceipt other = receipt_for(image);
  // Only the height differs, 901 instead of 900, while the digest and the size still match. The
  // receipt must therefore agree with the image in its dimensions too.
  other.height += 1;
  answer_both(registered(), other);
  auto reply = upload();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error, failure(kUploadMismatch));
  // The mismatch can only be found after the transfer, because the receipt arrives with the
  // completion. The bytes have been sent by then, but neither the file nor the binding in memory
  // takes the receipt.
  EXPECT_EQ(transport.uploads().size(), 1u);
  EXPECT_TRUE(on_disk().assets.empty());
  EXPECT_TRUE(binding.assets.empty());
}

TEST_F(UploadAsset, ADocumentChangedBeforeTheTransferSendsNoBytes) {
  // The second ask falls between the registration and the transfer, and the guard itself still
  // agrees. The new text keeps the reference to the image, so it is the change alone that stops
  // the transfer, which means the document is checked again after this ask.
  on_ask = [this](int n) {
    if (n == 2) dir.write("article.md", kDocument + "\nMore.\n");
    return Delivery<void>::ok();
  };
  answer_both(registered(), receipt_for(image));
  auto reply = upload();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error, failure(kArticleChangedBeforeTransfer));
  EXPECT_TRUE(transport.uploads().empty());
  EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(UploadAsset, TheGuardStopsEachNetworkStep) {
  struct Case {
    int failing_ask;
    std::size_t requests;
    std::size_t uploads;
  };
  // Each row gives the ask that fails, then the requests and uploads made by that time. Failing
  // the third ask, for example, leaves one registration and one transfer, but no completion.
  const Case cases[] = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 2, 1}};
  for (const Case& c : cases) {
    FakeTransport fresh;
    PublishingClient fresh_client{fresh, [] { return kNow; }};
    fresh.answer("POST", kRegistration, FakeTransport::Answer::ok(registered()));
    fresh.answer("POST", kCompletion, FakeTransport::Answer::ok(to_value(receipt_for(image))));
    binding = on_disk();
    // A receipt already in the binding would answer the call without any network step, and there
    // would be nothing for the guard to stop.
    binding.assets.clear();
    int asked = 0;
    auto reply = fresh_client.upload_asset(root, context, identity, binding,
                                           {{"draft_id", "d-1"}, {"local_path", "images/cover.png"}}, [&] {
                                             return ++asked == c.failing_ask
                                                        ? Delivery<void>::fail(failure(kVaultChangedDuringDelivery))
                                                        : Delivery<void>::ok();
                                           });
    ASSERT_FALSE(reply) << c.failing_ask;
    EXPECT_EQ(reply.error, failure(kVaultChangedDuringDelivery)) << c.failing_ask;
    EXPECT_EQ(fresh.requests().size(), c.requests) << c.failing_ask;
    EXPECT_EQ(fresh.uploads().size(), c.uploads) << c.failing_ask;
    // The last ask comes after the receipt was saved.
    EXPECT_EQ(on_disk().assets.size(), c.failing_ask == 4 ? 1u : 0u) << c.failing_ask;
  }
}

TEST_F(UploadAsset, ALostAnswerIsRetriedWithTheSameKey) {
  transport.answer("POST", kRegistration, FakeTransport::Answer::fail(network_unavailable()));
  auto lost = upload();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error, network_unavailable());
  EXPECT_TRUE(lost.error.retryable);
  // The reservation must reach the file even though the call failed, since it carries the key that
  // the retry has to repeat.
  ASSERT_EQ(on_disk().reservations.size(), 1u);

  // The retry is a new call on the binding as saved.
  binding = on_disk();
  answer_both(registered(), receipt_for(image));
  ASSERT_TRUE(upload());
  const auto requests = transport.requests();
  // The three are the lost registration, its repeat and the completion. The repeat has the same
  // body as well as the same key, so the service can take both as one operation.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].key, requests[0].key);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_TRUE(on_disk().reservations.empty());
}

TEST_F(UploadAsset, AFailedTransferKeepsTheDocumentAndNoReceipt) {
  answer_both(registered(), receipt_for(image));
  transport.fail_upload(failure(kUploadNotConfirmed));
  auto reply = upload();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error, failure(kUploadNotConfirmed));
  const PublicationBinding saved = on_disk();
  EXPECT_EQ(saved.reservations.size(), 1u);  // the registration, for the next attempt
  EXPECT_TRUE(saved.assets.empty());
  EXPECT_EQ(quillo_test::read_file(root / "article.md"), kDocument);
  // The registration is the only request: without a confirmed transfer the completion is not sent.
  EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(UploadAsset, AStepCutShortAfterTheRegistrationRegistersWithTheSameKey) {
  // The transfer fails, or the guard stops the completion (the program ending).
  for (int cut : {0, 3}) {
    FakeTransport fresh;
    PublishingClient fresh_client{fresh, [] { return kNow; }};
    fresh.answer("POST", kRegistration, FakeTransport::Answer::ok(registered()));
    if (cut == 0) fresh.fail_upload(failure(kUploadNotConfirmed));
    binding = on_disk();
    // The first round ends with a confirmed image on disk. Its receipt would end the second round
    // before it registered anything.
    binding.assets.clear();
    binding.reservations.clear();
    int asked = 0;
    auto stopped = fresh_client.upload_asset(root, context, identity, binding,
                                             {{"draft_id", "d-1"}, {"local_path", "images/cover.png"}}, [&] {
                                               return ++asked == cut ? Delivery<void>::fail(failure(kVaultChangedDuringDelivery))
                                                                     : Delivery<void>::ok();
                                             });
    ASSERT_FALSE(stopped) << cut;

    // The next attempt starts from the binding as saved.
    FakeTransport next;
    PublishingClient next_client{next, [] { return kNow; }};
    next.answer("POST", kRegistration, FakeTransport::Answer::ok(registered()));
    next.answer("POST", kCompletion, FakeTransport::Answer::ok(to_value(receipt_for(image))));
    binding = on_disk();
    auto resumed = next_client.upload_asset(root, context, identity, binding,
                                            {{"draft_id", "d-1"}, {"local_path", "images/cover.png"}},
                                            [] { return Delivery<void>::ok(); });
    ASSERT_TRUE(resumed) << cut << ": " << resumed.error.message;
    ASSERT_FALSE(fresh.requests().empty());
    ASSERT_FALSE(next.requests().empty());
    // The second client shares nothing with the first except the saved binding, so equal keys show
    // that the key was read back from the file.
    EXPECT_EQ(next.requests()[0].key, fresh.requests()[0].key) << cut;
    EXPECT_TRUE(on_disk().reservations.empty()) << cut;
    EXPECT_EQ(on_disk().assets.size(), 1u) << cut;
  }
}

TEST_F(UploadAsset, AConfirmedImageIsNotRegisteredAgain) {
  answer_both(registered(), receipt_for(image));
  auto first = upload();
  ASSERT_TRUE(first) << first.error.message;
  // Taken after the first delivery, so an equal count later shows that the second call was
  // answered from the stored receipt alone.
  const std::size_t sent = transport.requests().size();
  auto again = upload();
  ASSERT_TRUE(again) << again.error.message;
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(transport.requests().size(), sent);
  EXPECT_EQ(transport.uploads().size(), 1u);
  // A receipt of another draft does not count.
  binding.draft_id = "d-2";
  transport.handle([](const FakeTransport::Request&) { return FakeTransport::Answer::fail(network_unavailable()); });
  auto other = upload({{"draft_id", "d-2"}, {"local_path", "images/cover.png"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(transport.requests().size(), sent + 1);
}

}  // namespace

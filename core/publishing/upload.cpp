#include "core/publishing/upload.h"

#include <algorithm>

#include "core/publishing/binding_file.h"
#include "core/publishing/client.h"
#include "core/publishing/decode.h"
#include "core/publishing/files.h"
#include "core/publishing/images.h"
#include "core/publishing/reservation.h"
#include "core/util/utf8.h"

namespace quillo_core::publishing {

namespace {

using util::RecordForm;
using util::RecordNode;
using util::RecordReader;
using util::RecordRules;
using util::UnknownKeys;

constexpr std::string_view kGrantFields[] = {"url", "method", "headers", "expires_at", "max_bytes"};
constexpr std::string_view kUploadFields[] = {"asset_id", "draft_id", "status", "upload"};

constexpr RecordRules kGrant{kGrantFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kUpload{kUploadFields, UnknownKeys::Refuse, RecordForm::Object};

constexpr std::string_view kDraftScope = "article:draft";
constexpr std::string_view kReady = "ready";
constexpr std::string_view kPending = "pending";

bool granted(const PublishingIdentity& identity, std::string_view scope) {
  const auto& scopes = identity.connection.scopes;
  return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
}

// A grant the image may be sent to: unexpired, PUT, and room for the image within
// the largest file an image may be. The transport checks it again with its own rules.
bool usable(const AssetGrant& grant, std::uint64_t now_seconds, std::uint64_t size) {
  return grant_not_expired(grant.expires_at, now_seconds) && grant.method == "PUT" &&
         grant.max_bytes <= kMaxImageBytes && grant.max_bytes >= size;
}

// True when `receipt` confirms `image` as a ready asset of `draft_id`.
bool confirms(const AssetReceipt& receipt, std::string_view draft_id, const LocalArticleImage& image) {
  return receipt.draft_id == draft_id && receipt.status == kReady && receipt.sha256 == image.sha256 &&
         receipt.bytes == image.bytes.size() && receipt.mime == image.mime && receipt.width == image.width &&
         receipt.height == image.height;
}

// The saved document read (safe_file's errors), as UTF-8 text, referring to `path`.
Delivery<void> referenced(const std::filesystem::path& root, std::string_view document_id, std::string_view path) {
  Delivery<std::string> document = safe_file(root, document_id, kMaxDocumentBytes);
  QUILLO_TRY(document);
  if (!util::is_valid_utf8(*document)) return Delivery<void>::fail(failure(kArticleNotUtf8));
  if (!references_image(*document, path)) return Delivery<void>::fail(failure(kImageNotReferenced));
  return Delivery<void>::ok();
}

}  // namespace

AssetGrant read_grant(const RecordNode& node) {
  RecordReader r(node, kGrant);
  return {r.text("url"), r.text("method"), util::as_map(r.field("headers"), util::as_text), r.text("expires_at"),
          r.number<std::uint64_t>("max_bytes")};
}

AssetUpload read_asset_upload(const RecordNode& node) {
  RecordReader r(node, kUpload);
  AssetUpload upload{r.text("asset_id"), r.text("draft_id"), r.text("status"), std::nullopt};
  if (auto grant = r.optional_field("upload")) upload.upload = read_grant(*grant);
  return upload;
}

std::string registration_path(std::string_view draft_id) {
  std::string path(kDeliveryApiPrefix);
  path.append("article-drafts/").append(draft_id).append("/assets");
  return path;
}

std::string completion_path(std::string_view draft_id, std::string_view asset_id) {
  std::string path = registration_path(draft_id);
  path.append("/").append(asset_id).append("/complete");
  return path;
}

bool image_fits(const PublicationBinding& binding, std::string_view sha256, std::uint64_t size) {
  if (binding.assets.contains(std::string(sha256))) return true;
  if (binding.assets.size() >= kMaxDocumentImages) return false;
  std::uint64_t total = size;
  for (const auto& [hash, receipt] : binding.assets) {
    if (__builtin_add_overflow(total, receipt.bytes, &total)) return false;
  }
  return total <= kMaxDocumentImageBytes;
}

Delivery<util::json> PublishingClient::upload_asset(const std::filesystem::path& root,
                                                    const PublishingContext& context,
                                                    const PublishingIdentity& identity, PublicationBinding& binding,
                                                    const util::json& request, const DocumentCheck& guard) {
  using Result = Delivery<util::json>;
  auto fail = [](PublishingError error) { return Result::fail(std::move(error)); };

  if (!granted(identity, kDraftScope)) return fail(failure(kEnableImageAccess));
  Delivery<std::string> draft_id = resource(request, "draft_id");
  if (!draft_id) return fail(std::move(draft_id.error));
  if (binding.draft_id != *draft_id) return fail(failure(kImageOtherDraft));
  // resource() has made sure the request is an object.
  auto local_path = request.find("local_path");
  if (local_path == request.end() || !local_path->is_string()) return fail(failure(kChooseLocalImage));
  const std::string& path = local_path->get_ref<const std::string&>();

  if (auto refused = referenced(root, context.document_id, path); !refused) return fail(std::move(refused.error));
  Delivery<LocalArticleImage> image = read_asset(root, path);
  if (!image) return fail(std::move(image.error));
  if (!image_fits(binding, image->sha256, image->bytes.size())) return fail(failure(kTooManyImages));

  // The same bytes already confirmed for this draft: that asset is the answer, and
  // nothing is registered again.
  if (auto known = binding.assets.find(image->sha256);
      known != binding.assets.end() && confirms(known->second, *draft_id, *image)) {
    return Result::ok(to_value(known->second));
  }

  // Registration. Its key stays reserved until the image is confirmed, so a delivery
  // cut short after the service registered the image (a lost answer, a failed
  // transfer, the program ended) registers it again with the same key and gets the
  // same asset back, rather than a second one.
  const std::string registration = registration_path(*draft_id);
  const util::json body = {{"bytes", image->bytes.size()}, {"mime", image->mime}, {"name", image->name},
                           {"sha256", image->sha256}};
  Delivery<std::string> registration_key =
      reserve(root, context, identity, binding, "POST", registration, body, false);
  if (!registration_key) return fail(std::move(registration_key.error));
  if (auto stop = guard(); !stop) return fail(std::move(stop.error));
  Delivery<util::json> answer = transport_.request(identity, "POST", registration, body, *registration_key);
  if (!answer) return fail(std::move(answer.error));
  Delivery<AssetUpload> registered = decode(*answer, read_asset_upload);
  if (!registered) return fail(std::move(registered.error));
  if (auto checked = id(registered->asset_id); !checked) return fail(std::move(checked.error));
  if (registered->draft_id != *draft_id || (registered->status != kReady && registered->status != kPending)) {
    return fail(failure(kInvalidOrOversizedResponse));
  }

  // Transfer, only when the service does not hold these bytes yet.
  if (registered->status == kPending) {
    if (!registered->upload || !usable(*registered->upload, clock_(), image->bytes.size())) {
      // A grant that cannot be used is never asked for again under the same key.
      release(binding, *registration_key);
      if (auto saved = save_binding(root, context, identity, binding); !saved) return fail(std::move(saved.error));
      return fail(failure(kInvalidOrOversizedResponse));
    }
    if (auto stop = guard(); !stop) return fail(std::move(stop.error));
    Delivery<std::string> hash = document_hash(root, context.document_id);
    if (!hash) return fail(std::move(hash.error));
    if (*hash != context.document_hash) return fail(failure(kArticleChangedBeforeTransfer));
    if (auto sent = transport_.upload(identity, *registered->upload, image->bytes); !sent) {
      return fail(std::move(sent.error));
    }
  }

  // Completion.
  if (auto stop = guard(); !stop) return fail(std::move(stop.error));
  const std::string completion = completion_path(*draft_id, registered->asset_id);
  Delivery<std::string> key = reserve(root, context, identity, binding, "POST", completion, std::nullopt, false);
  if (!key) return fail(std::move(key.error));
  answer = transport_.request(identity, "POST", completion, std::nullopt, *key);
  if (!answer) return fail(std::move(answer.error));
  Delivery<AssetReceipt> receipt = decode(*answer, read_receipt);
  if (!receipt) return fail(std::move(receipt.error));
  if (receipt->asset_id != registered->asset_id || !confirms(*receipt, *draft_id, *image)) {
    return fail(failure(kUploadMismatch));
  }
  release(binding, *key);
  release(binding, *registration_key);
  binding.assets.insert_or_assign(image->sha256, *receipt);
  if (auto saved = save_binding(root, context, identity, binding); !saved) return fail(std::move(saved.error));
  if (auto stop = guard(); !stop) return fail(std::move(stop.error));

  // Every text of the receipt equals a checked local one (ids, hex digest, one of
  // three types, "ready"), so the value is always writable.
  return Result::ok(to_value(*receipt));
}

}  // namespace quillo_core::publishing

/*
 * Turns preview answers into structs, checks them against the request that asked for them, and
 * writes them out as records. The readers settle the shape, and the checks settle the values, so a
 * struct fresh from a reader may still hold an unknown status or a wrong digest. The to_record
 * functions test nothing themselves, so the check has to come before them. No state is kept
 * between calls.
 */
#include "core/publishing/previews.h"

#include "core/publishing/answers.h"
#include "core/publishing/files.h"
#include "core/util/base64.h"

namespace quillo_core::publishing {

namespace {

using util::or_null;
using util::ordered_json;
using util::RecordForm;
using util::RecordNode;
using util::RecordReader;
using util::RecordRules;
using util::UnknownKeys;

constexpr std::string_view kReceiptFields[] = {"preview_id",     "revision_id", "fingerprint", "template_revision",
                                               "render_version", "kind",        "status",      "checked_at",
                                               "expires_at",     "warnings"};
constexpr std::string_view kAssetFields[] = {"path", "mime", "sha256", "bytes_base64"};
constexpr std::string_view kPackageFields[] = {"preview_id", "revision_id", "fingerprint",
                                               "html",       "assets",      "expires_at"};

// Unknown keys are refused in all three records, so a key newly sent by the service must be added
// to its list above, or the answer is no longer accepted.
constexpr RecordRules kReceipt{kReceiptFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kAsset{kAssetFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kPackage{kPackageFields, UnknownKeys::Refuse, RecordForm::Object};

constexpr std::string_view kKinds[] = {"site_render", "recovery_summary"};
constexpr std::string_view kStatuses[] = {"building", "ready", "failed", "expired"};
constexpr std::string_view kAssetTypes[] = {"image/png", "image/jpeg", "image/webp", "font/woff2", "text/css"};

// The asset's decoded length, added to `total`, when its base64 is canonical, the
// running total stays within the package limit and the bytes hash to its sha256.
bool sound_asset(const PreviewAsset& asset, std::size_t& total) {
  if (!one_of(asset.mime, kAssetTypes)) return false;
  // Text whose shortest decoding is already too long is not decoded at all.
  if (asset.bytes_base64.size() / 4 * 3 > kPreviewAssetBytes - total + 2) return false;
  auto bytes = util::base64_decode_strict(asset.bytes_base64);
  if (!bytes || bytes->size() > kPreviewAssetBytes - total) return false;
  // Raised before the digest is compared, so a mismatch leaves `total` changed; the caller stops
  // at the first failure and never uses it again.
  total += bytes->size();
  return digest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())) == asset.sha256;
}

}  // namespace

PreviewReceipt read_preview_receipt(const RecordNode& node) {
  RecordReader r(node, kReceipt);
  // The values fill the struct by position and nearly all are strings, so a swapped pair would
  // still compile. Keep this order equal to the order of the members.
  return {r.text("preview_id"), r.text("revision_id"),       r.text("fingerprint"), r.text("template_revision"),
          r.text("render_version"), r.text("kind"),          r.text("status"),      r.optional_text("checked_at"),
          r.text("expires_at"),  r.texts("warnings")};
}

PreviewAsset read_preview_asset(const RecordNode& node) {
  RecordReader r(node, kAsset);
  return {r.text("path"), r.text("mime"), r.text("sha256"), r.text("bytes_base64")};
}

PreviewPackage read_preview_package(const RecordNode& node) {
  RecordReader r(node, kPackage);
  return {r.text("preview_id"), r.text("revision_id"),
          r.text("fingerprint"), r.text("html"),
          util::as_list(r.field("assets"), read_preview_asset), r.text("expires_at")};
}

Delivery<void> check_preview_receipt(const PreviewReceipt& receipt, const PublicationBinding& /*binding*/,
                                     const util::json& request) {
  // Returned as it is, so that a bad id keeps its own error instead of the general one below.
  if (auto checked = id(receipt.preview_id); !checked) return checked;
  const bool accepted = agrees(request, "revision_id", receipt.revision_id) &&
                        agrees(request, "preview_id", receipt.preview_id) && lower_hex_digest(receipt.fingerprint) &&
                        one_of(receipt.kind, kKinds) && one_of(receipt.status, kStatuses);
  if (!accepted) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  return Delivery<void>::ok();
}

Delivery<void> check_preview_package(const PreviewPackage& package, const PublicationBinding& /*binding*/,
                                     const util::json& request) {
  // The counts and the html size are tested before any asset is decoded, so an oversized package
  // is turned away cheaply.
  const bool framed = names(request, "preview_id", package.preview_id) && lower_hex_digest(package.fingerprint) &&
                      package.assets.size() <= kPreviewAssets && package.html.size() <= kPreviewHtmlBytes;
  if (!framed) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  // Shared by all assets of the package. After a first asset of 6,000,000 bytes, 4,485,760 remain:
  // a second of exactly that size passes, one byte more fails.
  std::size_t total = 0;
  for (const PreviewAsset& asset : package.assets) {
    QUILLO_TRY(normal_parts(asset.path));
    if (!sound_asset(asset, total)) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  return Delivery<void>::ok();
}

ordered_json to_record(const PreviewReceipt& receipt) {
  // An ordered object keeps its keys as they were inserted, so the order of these assignments is
  // the order of the output.
  ordered_json out = ordered_json::object();
  out["preview_id"] = receipt.preview_id;
  out["revision_id"] = receipt.revision_id;
  out["fingerprint"] = receipt.fingerprint;
  out["template_revision"] = receipt.template_revision;
  out["render_version"] = receipt.render_version;
  out["kind"] = receipt.kind;
  out["status"] = receipt.status;
  out["checked_at"] = or_null(receipt.checked_at);
  out["expires_at"] = receipt.expires_at;
  out["warnings"] = receipt.warnings;
  return out;
}

ordered_json to_record(const PreviewAsset& asset) {
  ordered_json out = ordered_json::object();
  out["path"] = asset.path;
  out["mime"] = asset.mime;
  out["sha256"] = asset.sha256;
  out["bytes_base64"] = asset.bytes_base64;
  return out;
}

ordered_json to_record(const PreviewPackage& package) {
  ordered_json out = ordered_json::object();
  out["preview_id"] = package.preview_id;
  out["revision_id"] = package.revision_id;
  out["fingerprint"] = package.fingerprint;
  std::string html;
  // Built in a new string, so the package stays as received and writing it twice does not double
  // the prefix. The html limit was applied without the prefix, so the result may exceed it by the
  // prefix's length.
  html.reserve(kPreviewSecurityPrefix.size() + package.html.size());
  html.append(kPreviewSecurityPrefix).append(package.html);
  out["html"] = std::move(html);
  out["assets"] = list_record(package.assets);
  out["expires_at"] = package.expires_at;
  return out;
}

}  // namespace quillo_core::publishing

#pragma once
// Site previews as the delivery service reports them: the state of one rendering
// (PreviewReceipt) and the rendered page with its files (PreviewPackage). Decoded by
// `decode`, accepted by the check of their action (which never touches the
// binding), and written for the front end with every key in declared order and
// none as null.
//
// The page is shown inside the application, so it goes out behind a
// content-security policy that forbids scripts, network access and framing: the
// page and its files can only refer to each other.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/publishing/binding.h"
#include "core/publishing/errors.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

// The package limits: assets per package, bytes of the html as received, and the
// decoded bytes of all assets together.
inline constexpr std::size_t kPreviewAssets = 100;
inline constexpr std::size_t kPreviewHtmlBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kPreviewAssetBytes = 10 * 1024 * 1024;

// Put directly before the service's html, with nothing between.
inline constexpr std::string_view kPreviewSecurityPrefix =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; "
    "img-src data: blob:; style-src 'unsafe-inline' data: blob:; font-src data: blob:; connect-src 'none'; "
    "form-action 'none'; base-uri 'none'; frame-src 'none'\">";

// The state of one site preview: the answer to prepare_preview and read_preview.
struct PreviewReceipt {
  std::string preview_id;
  std::string revision_id;
  std::string fingerprint;  // identifies exactly this rendering
  std::string template_revision;
  std::string render_version;
  std::string kind;    // "site_render" or "recovery_summary"
  std::string status;  // "building", "ready", "failed" or "expired"
  std::optional<std::string> checked_at;
  std::string expires_at;
  std::vector<std::string> warnings;

  friend bool operator==(const PreviewReceipt&, const PreviewReceipt&) = default;
};

// One file of a preview package, kept in its base64 form.
struct PreviewAsset {
  std::string path;    // relative, as the page refers to it
  std::string mime;    // one of five types
  std::string sha256;  // of the decoded bytes, lower-case hex
  std::string bytes_base64;

  friend bool operator==(const PreviewAsset&, const PreviewAsset&) = default;
};

// The rendered preview: the answer to preview_package. `html` holds the page as
// the service sent it; the prefix is added only when it is written.
struct PreviewPackage {
  std::string preview_id;
  std::string revision_id;
  std::string fingerprint;
  std::string html;
  std::vector<PreviewAsset> assets;
  std::string expires_at;

  friend bool operator==(const PreviewPackage&, const PreviewPackage&) = default;
};

// Record readers (for decode); they throw util::RecordError.
PreviewReceipt read_preview_receipt(const util::RecordNode& node);
PreviewAsset read_preview_asset(const util::RecordNode& node);
PreviewPackage read_preview_package(const util::RecordNode& node);

// prepare_preview, read_preview, the first failure deciding: preview_id is a
// resource id (kInvalidResourceId); a revision_id or preview_id member of the
// request, when there is one, is a JSON string equal to the receipt's; the
// fingerprint is a lower-case hex digest, the kind and status in their value sets
// (these kInvalidOrOversizedResponse).
Delivery<void> check_preview_receipt(const PreviewReceipt& receipt, const PublicationBinding& binding,
                                     const util::json& request);

// preview_package, the first failure deciding: the request names the package's
// preview_id; the fingerprint is a lower-case hex digest; at most kPreviewAssets
// assets and html of at most kPreviewHtmlBytes; then each asset in order: its path
// passes normal_parts (whose kChooseRegularFile comes back unchanged), its mime is
// one of the five, its base64 is canonical, the decoded bytes of it and all earlier
// assets come to at most kPreviewAssetBytes, and their digest equals `sha256`.
// Every other failure is kInvalidOrOversizedResponse. One asset's bytes are decoded
// at a time and dropped after their digest.
Delivery<void> check_preview_package(const PreviewPackage& package, const PublicationBinding& binding,
                                     const util::json& request);

util::ordered_json to_record(const PreviewReceipt& receipt);
util::ordered_json to_record(const PreviewAsset& asset);
// The package as the front end gets it: `html` behind kPreviewSecurityPrefix.
util::ordered_json to_record(const PreviewPackage& package);

}  // namespace quillo_core::publishing

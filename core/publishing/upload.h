#pragma once
// Delivering one article image: the service's answer to an image registration
// (AssetUpload, carrying the signed AssetGrant when the bytes must be sent), the
// request paths, and the limits a document's images are held to. The delivery itself
// is PublishingClient::upload_asset (client.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/publishing/binding.h"
#include "core/publishing/transport.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

// The images of one document: how many distinct ones, and their bytes together.
inline constexpr std::size_t kMaxDocumentImages = 30;
inline constexpr std::uint64_t kMaxDocumentImageBytes = 100 * 1024 * 1024;

// The service's answer to an image registration.
struct AssetUpload {
  std::string asset_id;
  std::string draft_id;
  std::string status;                // "ready": the service holds the bytes; "pending": send them
  std::optional<AssetGrant> upload;  // where to send them; needed with "pending"

  friend bool operator==(const AssetUpload&, const AssetUpload&) = default;
};

// Record readers (for decode); they throw util::RecordError.
AssetGrant read_grant(const util::RecordNode& node);
AssetUpload read_asset_upload(const util::RecordNode& node);

// Where an image of `draft_id` is registered, and where the registered `asset_id` is
// confirmed. The ids must already be resource ids.
std::string registration_path(std::string_view draft_id);
std::string completion_path(std::string_view draft_id, std::string_view asset_id);

// True when the binding can take one more image of `size` bytes: a binding holding
// the same image (by `sha256`) always can; otherwise it must hold fewer than 30 and
// its receipts' bytes plus `size` at most 100 MiB. The sum is checked for overflow:
// the receipts come from a file of the vault and can hold any size.
bool image_fits(const PublicationBinding& binding, std::string_view sha256, std::uint64_t size);

}  // namespace quillo_core::publishing

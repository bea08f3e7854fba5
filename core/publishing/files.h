#pragma once
// Delivery identifiers and the one way delivery code touches files inside the vault.
//
// Resource ids (site, target, draft, revision, preview, operation, asset, author,
// template, category, tag and request ids) are checked here. Files are reached only
// through open folder handles, walked one level at a time from the vault root without
// following a symbolic link anywhere, so a folder swapped for a link meanwhile is
// refused rather than followed; nothing in delivery opens a vault path by name.
//
// Every failure is a local PublishingError (errors.h). The system's own error is
// dropped: never shown, never logged. Nothing here locks: callers hold the delivery
// lock or the vault core's lock while they read.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/publishing/errors.h"
#include "core/util/fd.h"
#include "core/util/json.h"

namespace quillo_core::publishing {

// The longest resource id, in bytes.
inline constexpr std::size_t kMaxIdBytes = 128;
// The longest relative path normal_parts accepts, in bytes.
inline constexpr std::size_t kMaxPathBytes = 4096;
// The largest saved document document_hash reads (16 MiB).
inline constexpr std::size_t kMaxDocumentBytes = 16 * 1024 * 1024;

// True when `text` is 1 to 128 bytes, each one of A–Z, a–z, 0–9, '_' and '-'.
bool valid_id(std::string_view text);
// Success for a resource id; otherwise kInvalidResourceId.
Delivery<void> id(std::string_view text);
// The string member `key` of `request` when it is a resource id. A request that is
// not an object, a missing key and a value that is not a string give
// kMissingResourceId; a string that is not a resource id gives kInvalidResourceId.
Delivery<std::string> resource(const util::json& request, std::string_view key);

// The parts of a relative path, split at every "/": the path is 1 to 4096 bytes and
// every part is non-empty, neither "." nor "..", and holds no NUL and no backslash
// (so a leading "/" fails). Otherwise kChooseRegularFile.
Delivery<std::vector<std::string>> normal_parts(std::string_view path);

// `component` as a system string (std::string's c_str() is its NUL-terminated form),
// or kLocalStateUnsafe when it holds a NUL, which would cut it short.
Delivery<std::string> cstring(std::string_view component);

// Walks from the vault root through `names`, one folder each, and gives the open
// handle of the last folder (of the root when `names` is empty). The root is opened
// as a folder without following a link in its last place; each level with
// `create` is first made with mode 0700 (an existing one is kept as it is, mode
// included), then opened relative to its parent without following a link, and the
// parent closed. A name must be one plain folder name (not empty, ".", "..", nor
// holding "/"). Any failure (a level missing when not creating, a link, a file in
// a folder's place, a folder that cannot be made) gives kLocalStateUnsafe, every
// handle closed; only the levels made before the failure stay.
Delivery<util::UniqueFd> directory(const std::filesystem::path& root, const std::vector<std::string>& names,
                                   bool create);

// The bytes of the regular file at `relative` (checked by normal_parts, whose error
// it returns) under the vault root, at most `limit` bytes, walked to with
// `directory` without creating anything. A file that cannot be opened (missing, or
// a link) gives kFileMissing; one whose status cannot be read, or a read error,
// kLocalStateUnsafe; anything but a regular file, or a size above the limit,
// kFileNotRegularOrTooLarge; a file that grew past the limit while it was read,
// kFileGrew. A folder on the way that is missing or a link gives kLocalStateUnsafe.
Delivery<std::string> safe_file(const std::filesystem::path& root, std::string_view relative, std::size_t limit);

// The SHA-256 of the saved document `doc_id` as 64 lower-case hex digits, read with
// safe_file under kMaxDocumentBytes (its failures pass through unchanged). An id
// the vault refuses gives kLocalStateUnsafe.
Delivery<std::string> document_hash(const std::filesystem::path& root, std::string_view doc_id);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string digest(std::string_view bytes);

// True when `text` is exactly 64 characters, each one of 0-9 and a-f (the form of
// digest; upper-case digits are refused).
bool lower_hex_digest(std::string_view text);

}  // namespace quillo_core::publishing

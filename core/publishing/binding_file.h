#pragma once
// The binding file: where a document's delivery state lives and how it is read and
// written. One file holds the state of one document for one destination under one
// Orvane identity, in <vault>/.quillo/state/publishing, named by the digest of its
// name key. Callers hold the delivery lock across loading, changing and saving;
// nothing here locks.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/publishing/binding.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/publishing/transport.h"

namespace quillo_core::publishing {

// The largest binding file read or written, in bytes.
inline constexpr std::size_t kMaxBindingBytes = 2 * 1024 * 1024;

// The canonical vault root as text: its bytes decoded as UTF-8, each invalid
// sequence replaced by U+FFFD. Stored in the binding and the first part of the name.
std::string vault_identity(const std::filesystem::path& root);

// The file's name: the lower-case hex SHA-256 of the compact JSON array [vault
// identity, document id, origin, organization id, actor id, site id, publish target
// id], then ".json".
std::string filename(const std::filesystem::path& root, const PublishingContext& context,
                     const PublishingIdentity& identity);

// The stored binding, or a fresh one when there is no file yet (nothing is written;
// the folders are created, mode 0700). A file that cannot be read safely (a link, not
// regular, over 2 MiB, not a valid binding) gives kLocalStateUnsafe; one that belongs
// to another vault, document, destination or identity, or has another schema,
// kBindingOtherDocument. `root` is what canonical_root gave.
Delivery<PublicationBinding> load_binding(const std::filesystem::path& root, const PublishingContext& context,
                                          const PublishingIdentity& identity);

// Replaces the binding file in one step (a fresh ".<uuid>.tmp" of mode 0600, flushed,
// renamed over the file, the folder flushed). Any failure is kLocalStateUnsafe and
// leaves the old file as it was, except a failed folder flush after the rename, which
// leaves the new content in place and fails all the same.
Delivery<void> save_binding(const std::filesystem::path& root, const PublishingContext& context,
                            const PublishingIdentity& identity, const PublicationBinding& binding);

}  // namespace quillo_core::publishing

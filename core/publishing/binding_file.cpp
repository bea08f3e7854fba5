/*
 * Ties one document, destination and identity to one JSON file and moves a PublicationBinding
 * between that file and memory. Loading and saving build the same name through filename, and
 * loading also compares the stored copies of the name's parts, so a name alone never decides whose
 * state is used. Saving makes no such comparison: the caller must pass the root, context and
 * identity the binding was loaded with, or the next load refuses it.
 */
#include "core/publishing/binding_file.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "core/publishing/files.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/utf8.h"
#include "core/util/uuid.h"

namespace quillo_core::publishing {

namespace {

const std::vector<std::string> kFolder = {".quillo", "state", "publishing"};

template <class T>
Delivery<T> unsafe() {
  return Delivery<T>::fail(failure(kLocalStateUnsafe));
}

}  // namespace

std::string vault_identity(const std::filesystem::path& root) { return util::utf8_lossy(root.native()); }

std::string filename(const std::filesystem::path& root, const PublishingContext& context,
                     const PublishingIdentity& identity) {
  // The JSON array keeps the parts apart: "ab","c" and "a","bc" give different texts, where plain
  // joining gives "abc" for both. Changing the order or a part renames the file, so existing state
  // would no longer be found and the document would look undelivered.
  const util::json key = util::json::array({vault_identity(root), context.document_id, identity.origin,
                                            identity.connection.organization.id, identity.connection.user.id,
                                            context.site_id, context.publish_target_id});
  return digest(util::dump(key)) + ".json";
}

Delivery<PublicationBinding> load_binding(const std::filesystem::path& root, const PublishingContext& context,
                                          const PublishingIdentity& identity) {
  using Result = Delivery<PublicationBinding>;
  auto folder = directory(root, kFolder, true);
  QUILLO_TRY(folder);
  const std::string name = filename(root, context, identity);
  const std::string vault = vault_identity(root);

  auto read = util::read_file_at(folder->get(), name.c_str(), util::RegularFile{kMaxBindingBytes});
  if (!read) {
    const util::RegularReadError& refused = read.error;
    // Only a missing file means a fresh binding. Treating any other read error this way would let
    // the next save replace existing reservations.
    if (refused.step == util::RegularReadError::Step::Open && refused.code == std::errc::no_such_file_or_directory) {
      PublicationBinding fresh;
      fresh.schema_version = 1;
      fresh.vault_identity = vault;
      fresh.document_id = context.document_id;
      // Random, so two loads without a save between them give different values; it lasts only once
      // the binding is saved.
      fresh.client_document_uuid = util::random_uuid();
      fresh.origin = identity.origin;
      fresh.organization_id = identity.connection.organization.id;
      fresh.actor_id = identity.connection.user.id;
      fresh.site_id = context.site_id;
      fresh.publish_target_id = context.publish_target_id;
      return Result::ok(std::move(fresh));
    }
    return unsafe<PublicationBinding>();
  }
  auto binding = binding_from_text(*read);
  if (!binding) return unsafe<PublicationBinding>();
  // Catches a valid binding that sits under this name but was written for something else. The
  // client UUID has no counterpart to compare with, so it only has to parse.
  const bool same = binding->schema_version == 1 && binding->vault_identity == vault &&
                    binding->document_id == context.document_id && binding->origin == identity.origin &&
                    binding->organization_id == identity.connection.organization.id &&
                    binding->actor_id == identity.connection.user.id && binding->site_id == context.site_id &&
                    binding->publish_target_id == context.publish_target_id &&
                    util::parse_uuid(binding->client_document_uuid).has_value();
  if (!same) return Result::fail(failure(kBindingOtherDocument));
  return Result::ok(std::move(*binding));
}

Delivery<void> save_binding(const std::filesystem::path& root, const PublishingContext& context,
                            const PublishingIdentity& identity, const PublicationBinding& binding) {
  std::string text;
  // An exception leaving here would poison the delivery lock the caller holds, so it becomes a
  // returned failure.
  try {
    text = binding_text(binding);
  } catch (const std::exception&) {
    return unsafe<void>();
  }
  // The same bound as in load_binding: 2097152 bytes are written, one more is refused, since a
  // larger file could never be loaded again.
  if (text.size() > kMaxBindingBytes) return unsafe<void>();
  auto folder = directory(root, kFolder, true);
  QUILLO_TRY(folder);

  util::AtomicWriteOptions options;
  options.temp_name = "." + util::random_uuid() + ".tmp";
  options.mode = 0600;
  options.sync_folder = true;
  // Must name the folder that kFolder opens, so change the two together.
  const std::filesystem::path path = root / ".quillo" / "state" / "publishing";
  if (!util::atomic_write_at(folder->get(), path, filename(root, context, identity), text, options)) {
    return unsafe<void>();
  }
  return Delivery<void>::ok();
}

}  // namespace quillo_core::publishing

/*
 * Connects the reference commands to the reference store on disk. A command first resolves the
 * open vault's root, optionally comparing it with the vault the caller expects, and only then
 * calls a body that works from that path alone. The bodies turn store outcomes into replies: JSON
 * for records and text windows, binary for file bytes, an error text for failures. The root is a
 * copy, so a body keeps working on the same folder even if another vault is opened meanwhile.
 */
#include "app/commands/references.h"

#include <stdexcept>
#include <utility>

#include "app/bridge/errors.h"
#include "app/documents/vault_core.h"

namespace quillo_app::references {

namespace fs = std::filesystem;
namespace store = quillo_core::references;

quillo_core::util::Outcome<fs::path> vault_root(const quillo_core::documents::DocumentService& documents,
                                                const std::optional<std::string>& expected_vault) {
  auto root = documents.root();
  QUILLO_TRY(root);
  // A failed root has already returned, so having no vault open wins over a mismatch. Without an
  // expected vault the open one is accepted as it is.
  if (expected_vault) {
    QUILLO_TRY(require_same_vault(*root, *expected_vault, kVaultChanged));
  }
  return root;
}

std::optional<store::ReferenceExtraction> extraction_arg(const json& value, std::string_view command) {
  // Null alone means that no report was given; other values, of whatever JSON type, must pass the
  // reader.
  if (value.is_null()) return std::nullopt;
  try {
    return store::extraction_from_json(value);
  } catch (const store::RecordFormatError& e) {
    // The reader's reason is put behind the argument and command names, for example "invalid args
    // `extraction` for command `add_reference`: " and then the reason. Only RecordFormatError is
    // reworded this way.
    throw std::invalid_argument("invalid args `extraction` for command `" + std::string(command) + "`: " + e.what());
  }
}

ordered_json window_json(const store::TextWindow& window) {
  ordered_json out = ordered_json::object();
  out["text"] = window.text;
  out["offset"] = window.offset;
  // A caller pages through a text by sending next_offset back as `offset` until it gets null.
  // Wrapping both branches in ordered_json gives the conditional a single type.
  out["next_offset"] = window.more ? ordered_json(window.next_offset) : ordered_json(nullptr);
  return out;
}

Reply add_reference(const fs::path& root, std::string_view frame_key, std::string_view name, std::string_view mime,
                    std::string_view data_base64, const std::optional<std::string>& text,
                    std::optional<store::ReferenceExtraction> extraction) {
  // Decoding comes before the store call, so malformed base64 is answered with nothing stored.
  auto bytes = store::decode_base64(data_base64);
  if (!bytes) return Reply::error_text(bytes.error);
  // An absent text stays distinct from an empty one, which gives a view of length 0. The view
  // borrows from `text`, which outlives the store call.
  std::optional<std::string_view> given = text ? std::optional<std::string_view>(*text) : std::nullopt;
  return reply_of(store::store_reference_with_extraction(root, frame_key, name, mime, *bytes, given,
                                                          std::move(extraction)),
                  [](const store::Reference& r) { return store::to_json(r); });
}

Reply list_references(const fs::path& root, std::string_view frame_key) {
  return reply_of(store::list_references(root, frame_key), [](const std::vector<store::Reference>& listed) {
    // Starting from an explicit array makes an empty list reply [] and not null.
    ordered_json out = ordered_json::array();
    for (const store::Reference& r : listed) out.push_back(store::to_json(r));
    return out;
  });
}

Reply read_reference(const fs::path& root, std::string_view path) {
  auto read = store::read_reference(root, path);
  if (!read) return Reply::error_text(read.error);
  // The bytes are moved, so a large file is not copied again here.
  return Reply::binary(std::move(read->bytes));
}

Reply read_reference_text(const fs::path& root, std::string_view path, std::optional<std::size_t> offset,
                          std::optional<std::size_t> limit) {
  // Each default applies by itself: an offset of 5000 with no limit reads from 5000 with limit
  // 20,000. A limit of 0 that was sent is passed on as 0.
  return reply_of(store::read_reference_text(root, path, offset.value_or(kDefaultWindowOffset),
                                             limit.value_or(kDefaultWindowLimit)),
                  window_json);
}

Reply remove_reference(const fs::path& root, std::string_view path) {
  return reply_of(store::remove_reference(root, path));
}

// ---- Commands ----------------------------------------------------------------------

void add_reference_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    // A malformed report is an argument error, answered before the vault is looked at.
    std::optional<store::ReferenceExtraction> extraction = extraction_arg(args.value("extraction"), context.name);
    // The callback runs only when a root was found; a failure is answered by its text. It moves
    // `extraction` out, so it can be run once at most.
    return reply_of(vault_root(context.documents(), args.opt_text("expected_vault")), [&](const fs::path& root) {
      return add_reference(root, args.text("frame_key"), args.text("name"), args.text("mime"),
                           args.text("data_base64"), args.opt_text("text"), std::move(extraction));
    });
  });
}

void list_references_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(vault_root(context.documents(), args.opt_text("expected_vault")),
                    [&](const fs::path& root) { return list_references(root, args.text("frame_key")); });
  });
}

void read_reference_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    // No expected vault is passed, so the path is read from whichever vault is open at the time of
    // the call.
    return reply_of(vault_root(context.documents(), std::nullopt),
                    [&](const fs::path& root) { return read_reference(root, args.text("path")); });
  });
}

void read_reference_text_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(vault_root(context.documents(), args.opt_text("expected_vault")), [&](const fs::path& root) {
      return read_reference_text(root, args.text("path"), args.opt_u64("offset"), args.opt_u64("limit"));
    });
  });
}

void remove_reference_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(vault_root(context.documents(), args.opt_text("expected_vault")),
                    [&](const fs::path& root) { return remove_reference(root, args.text("path")); });
  });
}

}  // namespace quillo_app::references

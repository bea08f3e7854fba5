#pragma once
// The reference commands: attach a file to a frame, list a frame's references, read
// a reference's bytes or a window of its text, and remove it. Each finds the open
// vault's folder, lets go of every lock, then calls the reference store, whose
// errors it answers by their texts.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/call.h"
#include "app/bridge/registry.h"
#include "core/documents/document_service.h"
#include "core/references/references.h"

namespace quillo_app::references {

inline constexpr std::string_view kVaultChanged = "The document folder changed. Open the intended document and retry.";

inline constexpr std::size_t kDefaultWindowOffset = 0;
inline constexpr std::size_t kDefaultWindowLimit = 20'000;

// The open vault's folder for a reference command: the root copied from the open
// vault (its lock held only to copy the root), then, with `expected_vault`, the
// expected-vault check (require_same_vault, kVaultChanged). The failure is "no vault
// open", or the check's text.
quillo_core::util::Outcome<std::filesystem::path> vault_root(const quillo_core::documents::DocumentService& documents,
                                 const std::optional<std::string>& expected_vault);

// The extraction report argument of add_reference (a JSON object, or null when
// absent): the report, or std::invalid_argument with the "invalid args" text of a
// malformed one.
std::optional<quillo_core::references::ReferenceExtraction> extraction_arg(const json& value,
                                                                            std::string_view command);

// The text window reply: {"text", "offset", "next_offset" (null when no text follows)}.
ordered_json window_json(const quillo_core::references::TextWindow& window);

// The command bodies over the open vault's root, once the expected-vault check has
// passed. Store errors answer their display texts.
Reply add_reference(const std::filesystem::path& root, std::string_view frame_key, std::string_view name,
                    std::string_view mime, std::string_view data_base64, const std::optional<std::string>& text,
                    std::optional<quillo_core::references::ReferenceExtraction> extraction);
Reply list_references(const std::filesystem::path& root, std::string_view frame_key);
// The data file's bytes as a binary reply.
Reply read_reference(const std::filesystem::path& root, std::string_view path);
// `offset` and `limit` default to 0 and 20,000.
Reply read_reference_text(const std::filesystem::path& root, std::string_view path, std::optional<std::size_t> offset,
                          std::optional<std::size_t> limit);
Reply remove_reference(const std::filesystem::path& root, std::string_view path);

// The five commands: arguments, vault_root, then the body with no lock held.
void add_reference_command(Args& args, const CommandContext& context, Responder respond);
void list_references_command(Args& args, const CommandContext& context, Responder respond);
void read_reference_command(Args& args, const CommandContext& context, Responder respond);
void read_reference_text_command(Args& args, const CommandContext& context, Responder respond);
void remove_reference_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app::references

#pragma once
// Word files and the guards the Word commands share with the document commands.
//
// The page converts Word documents to and from vault documents itself; the back end
// only hands it the bytes of a chosen file (pick_word), writes the bytes it built to
// a chosen file (save_word), stores the pictures of an imported file as vault images
// (import_word_asset) and keeps a copy of the imported file in ".quillo/imports"
// (preserve_word_original). Word files are recognised by size and ZIP signature only;
// their content is never parsed here. Every failure is an error whose what() is the
// text the page shows.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/call.h"
#include "app/documents/file_dialogs.h"
#include "app/bridge/services.h"
#include "core/documents/document_service.h"

namespace quillo_app::word_io {

inline constexpr std::string_view kVaultChanged = "The document folder changed during Word import. Try again.";
inline constexpr std::string_view kTooLarge = "Word documents must be 32 MB or smaller";
inline constexpr std::string_view kNotDocx = "Choose a .docx Word document; legacy .doc files are not supported";
inline constexpr std::string_view kNoFolderOpen = "No document folder open";
inline constexpr std::string_view kPngOnly = "Imported images must be normalized to PNG";
inline constexpr std::string_view kUnsafeImports = "Unsafe imports directory";
inline constexpr std::string_view kSaveAsDocx = "Save with the .docx extension";

inline constexpr std::size_t kMaxWordBytes = 33'554'432;  // 32 MiB
inline constexpr std::string_view kDefaultName = "Document.docx";
inline constexpr std::string_view kImportsFolder = ".quillo/imports";
inline constexpr std::size_t kMaxStemChars = 80;

// A Word file handed to the page.
struct WordFile {
  std::string name;  // the final path component; kDefaultName when there is none or it is not UTF-8
  std::vector<unsigned char> bytes;
};

// {"name":…,"bytes":[…]}: the bytes as an array of numbers 0-255, written straight
// into the text (a JSON tree of 32 MiB numbers would be many times larger).
std::string to_json_text(const WordFile& file);

// The expected-vault check: the open vault's root and `expected` (the folder the page
// believes is open) must name the same folder once both are made canonical (symbolic
// links resolved), compared component by component. Throws std::runtime_error with
// the text kVaultChanged when they differ, and with the system's text when either
// cannot be made canonical.
void check_vault(const std::filesystem::path& root, std::string_view expected);

// The Word file rules: at most kMaxWordBytes (kTooLarge), then at least 4 bytes
// beginning with the ZIP signature "PK\3\4" (kNotDocx).
void validate(std::span<const unsigned char> bytes);
void validate(std::string_view bytes);

// Reads at most one byte more than the limit from `path` and validates it.
WordFile read_word(const std::filesystem::path& path);

// Writes `bytes` to `target` whole or not at all: a new temporary file
// ".quillo-export-{suffix}.tmp" in the target's folder (0666 before the umask),
// written, flushed to the disk and renamed over the target; removed again on failure.
// With Replace::Never an existing target is kept and the export fails with
// already_exists_text(target).
enum class Replace { Allowed, Never };
void atomic_export(const std::filesystem::path& target, std::span<const unsigned char> bytes,
                   Replace replace = Replace::Allowed);
std::string already_exists_text(const std::filesystem::path& target);

// "{pid}-{nanoseconds since the Unix epoch}" (0 before the epoch): names the export's
// temporary file and the kept copies.
std::string unique_suffix();

// The final component of a path, read as the path's components ("a/b/" gives "b";
// "/", "." and "a/.." give none).
std::optional<std::string> final_component(std::string_view path);

// Whether `path` has the extension `ext` (without the dot), ignoring ASCII case.
bool has_extension(const std::filesystem::path& path, std::string_view ext);

// The stem of a kept copy's name: the final component of `name` without its last
// extension ("Document" when there is none), keeping only Unicode letters and digits,
// "-" and "_", at most kMaxStemChars of them. May be empty.
std::string import_stem(std::string_view name);

// import_word_asset: stores one picture of an imported Word file as a vault image and
// returns its image path (a new file of a unique name: no lock is held).
std::string import_word_asset(const quillo_core::documents::DocumentService& documents,
                              std::span<const unsigned char> bytes, std::string_view mime,
                              const std::optional<std::string>& expected_vault);

// preserve_word_original: keeps the imported file as
// ".quillo/imports/{stem}-{suffix}.docx" and returns that vault-relative path. A
// copy whose writing fails is removed again.
std::string preserve_word_original(const quillo_core::documents::DocumentService& documents, std::string_view name,
                                   std::span<const unsigned char> bytes,
                                   const std::optional<std::string>& expected_vault);

// pick_word: the open dialog for one .docx file; answers the WordFile, or null when
// cancelled.
void pick_word(FileDialogs& dialogs, Responder respond);

// save_word: validates `bytes`, then the save dialog proposing `name` with ".docx";
// answers true once written, false when cancelled. A chosen name without extension
// gets ".docx", and then an existing file of that name is never replaced (the
// dialog confirmed only the name as typed).
void save_word(FileDialogs& dialogs, const std::string& name, std::vector<unsigned char> bytes, Responder respond);

}  // namespace quillo_app::word_io

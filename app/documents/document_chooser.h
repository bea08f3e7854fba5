#pragma once
// The document chooser behind the page's New and Open: the native dialog for any
// Markdown or HTML file on the disk (or a Word file to import), the vault folder that
// should be opened for it and its document id there. It opens nothing itself; New
// creates the chosen file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/call.h"
#include "app/documents/file_dialogs.h"
#include "app/documents/word_io.h"

namespace quillo_app {

inline constexpr std::string_view kInvalidFilename = "Invalid filename";
inline constexpr std::string_view kChooseFolder = "Choose a folder for this document";

// The first content of a new ".html" document (84 bytes); any other gets a line feed.
inline constexpr std::string_view kNewHtmlDocument =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p></p></body></html>\n";

struct DocumentLocation {
  std::string folder;  // the vault folder (UTF-8, ill-formed bytes replaced); empty for a Word file
  std::string id;      // the document id inside it; empty for a Word file
  std::optional<word_io::WordFile> word;  // the chosen Word file, to import
};

// {"folder":…,"id":…} and "word" only when a Word file was chosen.
std::string to_json_text(const DocumentLocation& location);

// Where the file at `file` belongs: the nearest folder above it (its own folder
// first) that holds both ".quillo/state" and ".quillo/journal" as directories, else
// its own folder; and its document id inside that folder.
DocumentLocation document_location(const std::filesystem::path& file);

// choose_document: the Open (`create` false) or New dialog; answers the location, or
// null when cancelled. New never replaces an existing file.
// The dialog opens in `folder` (none: the toolkit's choice).
void choose_document(FileDialogs& dialogs, bool create, std::filesystem::path folder, Responder respond);

}  // namespace quillo_app

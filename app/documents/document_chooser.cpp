/*
 * Turns a file picked in the New or Open dialog into the vault folder and document id the page
 * should open, or into a Word file's content. The dialog's response starts a work step on another
 * thread, which runs choose: it checks the name, finds the folder, then creates or reads the file.
 * Refusals travel as exceptions from the helpers up to the answer call that wraps choose.
 */
#include "app/documents/document_chooser.h"

#include <stdexcept>
#include <utility>

#include "app/bridge/errors.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/utf8.h"
#include "core/vault/vault.h"

namespace quillo_app {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(std::string_view text) { throw std::runtime_error(std::string(text)); }

// The error_code overloads make a folder that cannot be examined count as no vault instead of
// throwing, so the walk in document_location goes on upwards.
bool is_vault(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / ".quillo/state", ec) && fs::is_directory(folder / ".quillo/journal", ec);
}

// The chosen file's name as a document id by itself (which needs ".md" or ".html").
void check_file_name(const fs::path& path) {
  std::optional<std::string> name = word_io::final_component(path.native());
  if (!name || !quillo_core::util::is_valid_utf8(*name)) fail(kInvalidFilename);
  // Called for its check alone; the id it makes is dropped.
  quillo_core::vault::DocId::make(*name);
}

void create_document(const fs::path& path) {
  const std::string name = path.filename().native();
  std::string_view content = name.ends_with(".html") ? kNewHtmlDocument : std::string_view("\n");
  // Only a failure at the Create step is one that another name may cure, so only that message
  // suggests one.
  if (auto written = quillo_core::util::write_new_file(path, content); !written) {
    if (written.error.step == quillo_core::util::NewFileError::Step::Create) {
      fail("Could not create document: " + written.error.code.message() + ". Choose a new filename.");
    }
    fail(written.error.code.message());
  }
}

// Open reads the whole file as text first, so an unreadable file or one that is not
// UTF-8 is refused before the page opens anything.
void check_readable(const fs::path& path) {
  std::string text;
  if (std::error_code ec = quillo_core::util::read_file(path, text)) fail(ec.message());
  if (!quillo_core::util::is_valid_utf8(text)) fail(quillo_core::util::kNotUtf8Text);
}

DocumentLocation choose(fs::path path, bool create) {
  // "notes" becomes "notes.md", while "notes.txt" keeps its ending and goes to the name check as
  // it is. This has to come before that check, which needs an extension.
  if (create && !path.has_extension()) path.replace_extension("md");
  // A Word file leaves here, since its name could not pass as a document id.
  if (!create && word_io::has_extension(path, "docx")) {
    return DocumentLocation{"", "", word_io::read_word(path)};
  }
  // Name and location are both settled before create_document runs, so a refused name leaves no
  // new file behind.
  check_file_name(path);
  DocumentLocation location = document_location(path);
  if (create) {
    create_document(path);
  } else {
    check_readable(path);
  }
  return location;
}

}  // namespace

std::string to_json_text(const DocumentLocation& location) {
  std::string text = "{\"folder\":" + quillo_core::util::dump(json(location.folder)) +
                     ",\"id\":" + quillo_core::util::dump(json(location.id));
  if (location.word) text += ",\"word\":" + word_io::to_json_text(*location.word);
  text += "}";
  return text;
}

DocumentLocation document_location(const fs::path& file) {
  const fs::path parent = file.parent_path();
  // Refuses a bare "plan.md", which names no folder, and a path that ends in a slash, which names
  // no file.
  if (parent.empty() || !file.has_filename()) fail(kChooseFolder);

  fs::path folder = parent;
  // With a vault at /notes, the file /notes/work/plan.md gives the folder /notes and the id
  // "work/plan.md". With no vault above it, the folder stays /notes/work and the id is "plan.md".
  // The walk ends at the root, which is its own parent, or where a relative path runs out.
  for (fs::path dir = parent;; dir = dir.parent_path()) {
    if (is_vault(dir)) {
      folder = dir;
      break;
    }
    if (dir.parent_path() == dir || dir.parent_path().empty()) break;
  }

  // Works on the path's text alone, so it also serves New, whose file does not exist yet.
  const std::string id = file.lexically_relative(folder).generic_string();
  if (!quillo_core::util::is_valid_utf8(id)) fail(kInvalidFilename);
  quillo_core::vault::DocId::make(id);
  return DocumentLocation{quillo_core::util::utf8_lossy(folder.native()), id, std::nullopt};
}

void choose_document(FileDialogs& dialogs, bool create, fs::path folder, Responder respond) {
  FileDialogRequest request;
  request.folder = std::move(folder);
  request.kind = create ? FileDialogRequest::Kind::Save : FileDialogRequest::Kind::Open;
  request.title = create ? "New document" : "Open document";
  request.filter_label = "Quillo documents";
  request.filter_extensions = create ? std::vector<std::string>{"md", "html"}
                                     : std::vector<std::string>{"md", "html", "docx"};
  if (create) request.proposed_name = "Untitled.md";
  dialogs.show(std::move(request), [respond, create](std::optional<fs::path> chosen) {
    if (!chosen) {
      respond(Reply::null());
      return;
    }
    // The dialog's callback has returned by the time this work runs on its own thread, so
    // everything it needs is captured by value.
    after_dialog([respond, create, path = std::move(*chosen)] {
      // after_dialog swallows whatever escapes its work, so choose must throw inside answer for
      // its message to have a way to the page.
      answer(respond, [&] { return Reply{Reply::Kind::Value, to_json_text(choose(path, create)), {}}; });
    });
  });
}

}  // namespace quillo_app

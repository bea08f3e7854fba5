/*
 * Moves Word files between disk, page and vault as opaque bytes, with helpers that throw on
 * failure. An import goes from the open dialog through after_dialog to read_word and to_json_text;
 * an export is validated first, then goes from the save dialog through export_to to atomic_export.
 * The two vault writers, import_word_asset and preserve_word_original, find the open root and
 * compare it with the page's expected vault, if given, before they write.
 */
#include "app/documents/word_io.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/bridge/errors.h"
#include "app/documents/vault_core.h"
#include "core/documents/document_service.h"
#include "core/images/images.h"
#include "core/util/file.h"
#include "core/util/guarded.h"
#include "core/util/json.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"
#include "core/vault/vault.h"

namespace quillo_app::word_io {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(std::string_view text) { throw std::runtime_error(std::string(text)); }
[[noreturn]] void fail(std::error_code ec) { throw std::runtime_error(ec.message()); }

// The view borrows the bytes, so it must not outlive the buffer behind the span.
std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A successful answer whose JSON text is already written.
Reply json_reply(std::string text) { return Reply{Reply::Kind::Value, std::move(text), {}}; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Creates the single folder level `path` (0777 before the umask) unless it is there.
// A symbolic link in its place is refused, so nothing is created outside the vault.
void make_level(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself; a status that follows links would report a link to a
  // folder as an ordinary folder and let it through.
  fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status)) fail(kUnsafeImports);
  if (fs::exists(status)) return;
  // Another import may create the level between the check and this call, so finding it there
  // already is no failure.
  if (const std::error_code made = quillo_core::util::make_folder(path); made && made != std::errc::file_exists) {
    fail(made);
  }
}

// The name the save dialog offers: `name` with ".docx" unless it has that already.
std::string docx_name(const std::string& name) {
  // An empty name stays empty, so the dialog offers none. "Report" becomes "Report.docx" and
  // "v1.2" becomes "v1.2.docx", while "Report.DOCX" is kept.
  if (name.empty() || has_extension(fs::path(name), "docx")) return name;
  return name + ".docx";
}

// Writes the exported bytes to the file the save dialog gave.
void export_to(fs::path target, std::span<const unsigned char> bytes) {
  Replace replace = Replace::Allowed;
  // "notes" becomes "notes.docx" and may no longer replace anything; "notes.doc" keeps its
  // extension and is refused below; "notes.DOCX" is written under the name as chosen.
  if (!target.has_extension()) {
    target += ".docx";
    // The dialog confirmed replacing the name as typed, not this one.
    replace = Replace::Never;
  }
  if (!has_extension(target, "docx")) fail(kSaveAsDocx);
  if (replace == Replace::Never) {
    std::error_code ec;
    // Looks at the entry without following it, so even a dangling link counts as taken. A file
    // that appears after this check is left to the no_replace option in atomic_export.
    if (fs::exists(fs::symlink_status(target, ec))) fail(already_exists_text(target));
  }
  atomic_export(target, bytes, replace);
}

}  // namespace

std::string to_json_text(const WordFile& file) {
  // Built once, on the first call, so the loop below appends ready-made digits instead of
  // formatting a number for each byte.
  static const std::array<std::string, 256> numbers = [] {
    std::array<std::string, 256> n;
    for (int i = 0; i < 256; ++i) n[static_cast<std::size_t>(i)] = std::to_string(i);
    return n;
  }();
  std::string text = "{\"name\":" + quillo_core::util::dump(json(file.name)) + ",\"bytes\":[";
  // A byte takes at most four characters, three digits and a comma as in "255,", and the closing
  // "]}" takes two, so the text does not grow again while it is filled.
  text.reserve(text.size() + file.bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < file.bytes.size(); ++i) {
    if (i) text += ',';
    text += numbers[file.bytes[i]];
  }
  text += "]}";
  return text;
}

void check_vault(const fs::path& root, std::string_view expected) {
  if (auto same = require_same_vault(root, fs::path(expected), kVaultChanged); !same) fail(same.error);
}

void validate(std::string_view bytes) {
  if (bytes.size() > kMaxWordBytes) fail(kTooLarge);
  if (!bytes.starts_with(std::string_view("PK\3\4", 4))) fail(kNotDocx);
}

void validate(std::span<const unsigned char> bytes) { validate(as_text(bytes)); }

WordFile read_word(const fs::path& path) {
  std::string bytes;
  // The one byte beyond the limit lets validate tell an oversized file from one of exactly the
  // limit, without reading the rest of it.
  if (std::error_code ec = quillo_core::util::read_file(path, bytes, kMaxWordBytes + 1)) fail(ec);
  validate(bytes);
  std::optional<std::string> name = final_component(path.native());
  // A file name on disk can be any bytes, but this one goes into JSON text, which has to be UTF-8.
  if (!name || !quillo_core::util::is_valid_utf8(*name)) name = std::string(kDefaultName);
  return WordFile{std::move(*name), std::vector<unsigned char>(bytes.begin(), bytes.end())};
}

std::string already_exists_text(const fs::path& target) {
  return "A file named \"" + quillo_core::util::utf8_lossy(target.filename().native()) +
         "\" already exists. Export again and choose another name.";
}

void atomic_export(const fs::path& target, std::span<const unsigned char> bytes, Replace replace) {
  quillo_core::util::AtomicWriteOptions options;
  options.sync = true;
  options.no_replace = replace == Replace::Never;
  options.temp_name = ".quillo-export-" + unique_suffix() + ".tmp";
  options.mode = 0666;
  if (auto written = quillo_core::util::atomic_write(target, as_text(bytes), options); !written) {
    // Only a rename that finds the target there means the chosen name is taken. The same code from
    // another step would concern something else, such as the temporary file, and is reported with
    // the system's text.
    if (options.no_replace && written.error.step == quillo_core::util::AtomicWriteError::Step::Rename &&
        written.error.code == std::errc::file_exists) {
      fail(already_exists_text(target));
    }
    fail(written.error.code);
  }
}

std::string unique_suffix() {
  struct timespec now {};
  std::uint64_t nanos = 0;
  // A failed clock or a time before the epoch leaves 0, as a negative value would wrap in the
  // unsigned sum. Process 42 at 1 s and 5 ns gives "42-1000000005".
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec >= 0) {
    nanos = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  }
  return std::to_string(::getpid()) + "-" + std::to_string(nanos);
}

std::optional<std::string> final_component(std::string_view path) {
  std::optional<std::string_view> last;
  // Takes one part per turn and remembers the last that is neither empty nor ".", so "a/b/" and
  // "a/b/." both end with "b". A last part of ".." names no file of its own and gives nothing.
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!part.empty() && part != ".") last = part;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

bool has_extension(const fs::path& path, std::string_view ext) {
  const std::string found = path.extension().native();
  // The extension found includes its dot, which substr drops; the empty check comes first because
  // substr(1) throws on an empty view.
  return !found.empty() && iequals_ascii(std::string_view(found).substr(1), ext);
}

std::string import_stem(std::string_view name) {
  std::optional<std::string> file = final_component(name);
  std::string stem = "Document";
  if (file) {
    std::size_t dot = file->rfind('.');
    // A dot in first place starts a hidden name rather than an extension, so ".docx" stays whole
    // and then loses its dot below. "My Report v1.2.docx" gives "My Report v1.2" here and
    // "MyReportv12" in the end.
    stem = dot == std::string::npos || dot == 0 ? *file : file->substr(0, dot);
  }
  std::string kept;
  std::size_t count = 0;
  // The limit counts characters, and each is added with all its bytes, so a multi-byte character
  // is never cut. Slashes and dots are dropped, so the result cannot lead into another folder.
  quillo_core::util::for_each_char(stem, [&](char32_t c, std::string_view bytes) {
    if (count == kMaxStemChars) return;
    if (c == U'-' || c == U'_' || quillo_core::util::is_alphanumeric(c)) {
      kept += bytes;
      ++count;
    }
  });
  return kept;
}

namespace {

// The open vault's folder, or kNoFolderOpen. The imports are new files of unique
// names, written without the vault lock.
fs::path open_root_or_fail(const quillo_core::documents::DocumentService& documents) {
  auto folder = documents.folder();
  if (!folder) fail(kNoFolderOpen);
  return std::move(folder->root);
}

}  // namespace

std::string import_word_asset(const quillo_core::documents::DocumentService& documents,
                              std::span<const unsigned char> bytes, std::string_view mime,
                              const std::optional<std::string>& expected_vault) {
  // The root is a copy: if another vault is opened meanwhile, the picture still goes to the one
  // checked here.
  const fs::path root = open_root_or_fail(documents);
  if (expected_vault) check_vault(root, *expected_vault);
  if (mime != quillo_core::images::kPngMime) fail(kPngOnly);
  auto stored = quillo_core::images::store_png(root, bytes);
  if (!stored) fail(stored.error);
  return std::move(stored->path);
}

std::string preserve_word_original(const quillo_core::documents::DocumentService& documents, std::string_view name,
                                   std::span<const unsigned char> bytes,
                                   const std::optional<std::string>& expected_vault) {
  // Comes before the folders are made, so a rejected file leaves nothing behind in the vault.
  validate(bytes);
  const fs::path root = open_root_or_fail(documents);
  if (expected_vault) check_vault(root, *expected_vault);

  // One call per level, parent first, because make_level creates a single level and checks just
  // that one for a link.
  make_level(root / ".quillo");
  make_level(root / kImportsFolder);
  std::error_code ec;
  fs::path folder = fs::canonical(root / kImportsFolder, ec);
  if (ec) fail(ec);
  fs::path real_root = fs::canonical(root, ec);
  if (ec) fail(ec);
  // Both sides are resolved because the root may itself be reached through a link; only a link
  // below the root makes them differ. This also catches a link put in place after make_level
  // looked.
  if (folder != real_root / kImportsFolder) fail(kUnsafeImports);

  std::string file_name = import_stem(name) + "-" + unique_suffix() + ".docx";
  const fs::path path = folder / file_name;
  if (auto written = quillo_core::util::write_new_file(path, as_text(bytes)); !written) {
    // A copy that broke off while being written is removed; after a failure in another step the
    // path is left alone, as a file there may not be this call's. The removal's own error lands in
    // ec and is dropped, so the writing error is the one reported.
    if (written.error.step == quillo_core::util::NewFileError::Step::Write) fs::remove(path, ec);
    fail(written.error.code);
  }
  return std::string(kImportsFolder) + "/" + file_name;
}

void pick_word(FileDialogs& dialogs, Responder respond) {
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Open;
  request.title = "Import Word document";
  request.filter_label = "Word document";
  request.filter_extensions = {"docx"};
  dialogs.show(std::move(request), [respond](std::optional<fs::path> chosen) {
    if (!chosen) {
      respond(Reply::null());
      return;
    }
    // The path moves into the closure because the work may still run after this callback has
    // returned.
    after_dialog([respond, path = std::move(*chosen)] {
      answer(respond, [&] { return json_reply(to_json_text(read_word(path))); });
    });
  });
}

void save_word(FileDialogs& dialogs, const std::string& name, std::vector<unsigned char> bytes, Responder respond) {
  try {
    // Checked before the dialog, so nobody picks a place for bytes that would be refused.
    validate(bytes);
  } catch (const std::exception& e) {
    respond(Reply::error_text(err(e)));
    return;
  }
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  request.title = "Export Word document";
  request.filter_label = "Word document";
  request.filter_extensions = {"docx"};
  request.proposed_name = docx_name(name);
  // Copying a std::function copies what it captured, so the closures share one buffer instead of
  // duplicating up to 32 MiB.
  auto shared = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
  dialogs.show(std::move(request), [respond, shared](std::optional<fs::path> chosen) {
    if (!chosen) {
      respond(Reply::value(false));
      return;
    }
    after_dialog([respond, shared, path = std::move(*chosen)] {
      // true is reached only when export_to returns; a failure throws past it.
      answer(respond, [&] {
        export_to(path, *shared);
        return Reply::value(true);
      });
    });
  });
}

}  // namespace quillo_app::word_io

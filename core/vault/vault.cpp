// The vault folder: opening, listing, reading, atomic writing and creating documents.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "core/util/diag.h"
#include "core/util/excerpt.h"
#include "core/util/fd.h"
#include "core/util/parallel.h"
#include "core/util/file.h"
#include "core/util/process.h"
#include "core/util/sha256.h"
#include "core/util/system_error.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"
#include "core/vault/vault.h"

namespace quillo_core::vault {

namespace fs = std::filesystem;
using util::UniqueFd;

struct Vault::Seen {
  DocId id;
  FileStamp stamp;
  std::string title;
  std::string hash;  // of the text; empty when not read
  bool text;         // read as text, or taken to be (stamps only)
};

struct Vault::Found {
  DocMeta meta;
  FileStamp stamp;
  std::string raw;
  std::optional<VaultError> error;
  std::string hash;
  bool reused = false;  // the stamp matched the remembered listing: nothing was read
};

// One listing in the making.
struct Vault::Walk {
  const Remembered* previous = nullptr;  // files whose stamp matches an entry here are not read again
  bool read = true;                      // off: only the stamps are taken
  bool shallow = false;                  // folders already in `previous` are noted, not entered
  std::vector<Found> out;
  std::vector<std::string> folders;  // prefixes of the folders entered or noted

  // With `defer`, files are read after the walk, on every core: each waits here
  // with its folder, which stays open in `held` (up to kHeld folders; the files of
  // the folders beyond are read on the way).
  struct Pending {
    int dir_fd;
    std::string name;
    std::size_t at;  // its entry in `out`
  };
  static constexpr std::size_t kHeld = 256;
  bool defer = false;
  std::vector<Pending> pending;
  std::vector<UniqueFd> held;
};

namespace {

using util::last_error;

bool is_candidate(std::string_view name) {
  return (name.size() >= 3 && name.ends_with(".md")) || (name.size() >= 5 && name.ends_with(".html"));
}

// A name that can be part of a document id on this system: UTF-8, and no
// backslash (a legal file-name byte here, which must not turn into a separator).
bool name_fits_id(std::string_view name) {
  return name.find('\\') == std::string_view::npos && util::is_valid_utf8(name);
}

void leave_out(const std::string& rel, std::string_view why) {
  util::diag("left out of the document list, " + std::string(why) + ": \"" + util::utf8_lossy(rel) + "\"");
}

// "<system text> at path "<path>"": an error that names what it is about.
VaultError io_at(std::error_code ec, const fs::path& path) {
  return VaultError::io(ec, ec.message() + " at path \"" + util::utf8_lossy(path.native()) + "\"");
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
                   st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

// The vault root, opened; an Io error naming it when it cannot be.
UniqueFd open_root(const fs::path& root) {
  UniqueFd fd;
  if (std::error_code ec = util::open_folder_at(AT_FDCWD, root.c_str(), fd)) throw io_at(ec, root);
  return fd;
}

// The id's folder part ("" at the top level) and its file name.
std::pair<std::string_view, std::string> split_id(const DocId& id) {
  std::string_view text = id.str();
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return {{}, std::string(text)};
  return {text.substr(0, slash), std::string(text.substr(slash + 1))};
}

// Removes our temporary files older than `before_ns` from the open folder and the
// folders below it: the document folders (not hidden ones), and everything inside
// ".quillo". Links are not followed.
void remove_stale_temps(int dir_fd, std::int64_t before_ns, bool include_hidden, int depth) {
  if (depth > 64) return;
  UniqueFd copy(::dup(dir_fd));
  if (copy.get() < 0) return;
  util::FolderEntries dir(std::move(copy));
  if (!dir.valid()) return;
  while (const dirent* entry = dir.next()) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = dir.type_of(*entry);
    if (type == DT_DIR) {
      if (name.starts_with('.') && !(include_hidden || name == ".quillo")) continue;
      UniqueFd sub;
      if (!util::open_folder_at(dir.fd(), entry->d_name, sub)) {
        remove_stale_temps(sub.get(), before_ns, include_hidden || name == ".quillo", depth + 1);
      }
      continue;
    }
    if (type != DT_REG || !util::is_temp_name(name)) continue;
    const std::optional<struct stat> status = util::entry_status_at(dir.fd(), entry->d_name);
    if (!status || !S_ISREG(status->st_mode)) continue;
    if (status->st_mtim.tv_sec * 1'000'000'000LL + status->st_mtim.tv_nsec >= before_ns) continue;
    if (!util::remove_file_at(dir.fd(), entry->d_name)) {
      util::diag("removed a temporary file left behind: \"" + util::utf8_lossy(std::string(name)) + "\"");
    }
  }
}

}  // namespace

Vault::Vault(fs::path root) : root_(std::move(root)), seen_(std::make_shared<Remembered>()) {}

Vault Vault::open(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) throw VaultError::not_a_vault(path.string());
  fs::path root = fs::canonical(path, ec);
  if (ec) throw VaultError::io(ec);
  Vault vault(std::move(root));
  UniqueFd root_fd = open_root(vault.root_);
  remove_stale_temps(root_fd.get(), util::process_start_ns(), false, 0);
  return vault;
}

namespace {

// A document larger than any the vault lists or reads.
VaultError too_large(const DocId& id) {
  return VaultError::io(std::make_error_code(std::errc::file_too_large), "document too large (over " +
                                                                             std::to_string(kMaxDocumentBytes >> 20) +
                                                                             " MiB): " + util::excerpt(id.str()));
}

// A document file's text (`name` in the folder `dir_fd`): NotFound when it is
// missing or a symbolic link, Io when it is no regular file, too large, unreadable or
// not UTF-8. `status`, when given, receives the opened file's status once taken.
std::optional<VaultError> read_bytes(int dir_fd, const char* name, const DocId& id, std::string& raw,
                                     struct stat* status = nullptr) {
  using Step = util::RegularReadError::Step;
  raw.clear();
  auto read = util::read_file_at(dir_fd, name, util::RegularFile{kMaxDocumentBytes}, status);
  if (!read) {
    const std::error_code ec = read.error.code;
    switch (read.error.step) {
      case Step::Open:
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::too_many_symbolic_link_levels) {
          return VaultError::not_found(id);
        }
        return VaultError::io(ec);
      case Step::NotRegular:
        if (ec) return VaultError::io(ec);  // a folder
        return VaultError::io(std::make_error_code(std::errc::no_such_device), "not a regular file: " + id.str());
      case Step::TooLarge:
      case Step::Grew:
        return too_large(id);
      case Step::Stat:
      case Step::Read:
        return VaultError::io(ec);
    }
  }
  raw = std::move(*read);
  return std::nullopt;
}

// The same, and the bytes must be UTF-8 text.
std::optional<VaultError> read_text(int dir_fd, const char* name, const DocId& id, std::string& raw,
                                    struct stat* status = nullptr) {
  if (auto error = read_bytes(dir_fd, name, id, raw, status)) return error;
  if (!util::is_valid_utf8(raw)) {
    raw.clear();
    return VaultError::io(std::make_error_code(std::errc::illegal_byte_sequence), std::string(util::kNotUtf8Text));
  }
  return std::nullopt;
}

}  // namespace

void Vault::scan(Walk& w) const {
  UniqueFd root_fd = open_root(root_);
  // The root's own listing failing is the one failure of the whole listing.
  UniqueFd copy(::dup(root_fd.get()));
  if (copy.get() < 0) throw io_at(last_error(), root_);
  {
    util::FolderEntries probe(std::move(copy));
    if (!probe.valid()) throw io_at(last_error(), root_);
  }
  w.defer = w.read;
  walk(root_fd.get(), {}, w);
  read_pending(w);
  // Sorted by id through their places: the entries are large to move.
  std::vector<std::uint32_t> order(w.out.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return w.out[a].meta.id < w.out[b].meta.id; });
  std::vector<Found> sorted;
  sorted.reserve(w.out.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(w.out[i]));
  w.out.swap(sorted);
}

void Vault::walk(int dir_fd, const std::string& prefix, Walk& w) const {
  util::FolderEntries dir(UniqueFd(::dup(dir_fd)));
  if (!dir.valid()) {
    if (prefix.empty()) throw io_at(last_error(), root_);
    leave_out(prefix, "its folder cannot be read (" + last_error().message() + ")");
    return;
  }
  w.folders.push_back(prefix);
  // Where this folder's files are read: here on the way, or held open for later.
  int read_fd = dir.fd();
  if (w.defer && w.held.size() < Walk::kHeld) {
    if (UniqueFd held(::dup(dir_fd)); held.get() >= 0) {
      read_fd = held.get();
      w.held.push_back(std::move(held));
    }
  }
  for (;;) {
    errno = 0;
    const dirent* entry = dir.next();
    if (!entry) {
      if (errno == 0) break;
      if (prefix.empty()) throw io_at(last_error(), root_);
      leave_out(prefix, "its folder could not be read to the end (" + last_error().message() + ")");
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    unsigned char type = dir.type_of(*entry);
    if (type == DT_LNK) continue;  // linked files are not listed, linked folders not entered
    std::string rel = prefix + std::string(name);
    if (type == DT_UNKNOWN) {
      if (!name.starts_with('.')) leave_out(rel, "it vanished or cannot be examined");
      continue;
    }

    if (type == DT_DIR) {
      if (name.starts_with('.')) continue;
      if (!name_fits_id(name) || util::has_control_char(name)) {
        leave_out(rel + "/", "its name cannot be a document id");
        continue;
      }
      std::string folder = rel + "/";
      if (w.shallow && w.previous && w.previous->folders.contains(folder)) {
        w.folders.push_back(std::move(folder));
        continue;
      }
      UniqueFd sub;
      if (std::error_code ec = util::open_folder_at(dir.fd(), entry->d_name, sub)) {
        leave_out(folder, "its folder cannot be read (" + ec.message() + ")");
        continue;
      }
      walk(sub.get(), folder, w);
      continue;
    }
    if (!is_candidate(name)) continue;
    if (!name_fits_id(name) || !DocId::valid(rel)) {
      leave_out(rel, "its name cannot be a document id");
      continue;
    }
    if (type != DT_REG) {
      leave_out(rel, "it is not a regular file");
      continue;
    }

    Found doc{DocMeta{DocId::make(rel), {}}, {}, {}, std::nullopt, {}, false};
    if (!w.read) {
      if (const auto status = util::entry_status_at(dir.fd(), entry->d_name)) doc.stamp = stamp_of(*status);
      w.out.push_back(std::move(doc));
      continue;
    }
    const auto status = w.previous ? util::entry_status_at(dir.fd(), entry->d_name) : std::nullopt;
    if (status && S_ISREG(status->st_mode)) {
      auto seen = w.previous->files.find(rel);
      if (seen != w.previous->files.end() && seen->second.stamp == stamp_of(*status)) {
        doc.stamp = seen->second.stamp;
        doc.meta.title = seen->second.title;
        doc.hash = seen->second.hash;
        if (!seen->second.text) {
          doc.error = VaultError::io(std::make_error_code(std::errc::illegal_byte_sequence), std::string(util::kNotUtf8Text));
        }
        doc.reused = true;
        w.out.push_back(std::move(doc));
        continue;
      }
    }
    if (read_fd != dir.fd()) {
      w.pending.push_back(Walk::Pending{read_fd, std::string(name), w.out.size()});
      w.out.push_back(std::move(doc));
      continue;
    }
    if (auto why = read_found(doc, dir.fd(), entry->d_name)) {
      leave_out(rel, *why);
      continue;
    }
    w.out.push_back(std::move(doc));
  }
}

std::optional<std::string> Vault::read_found(Found& doc, int dir_fd, const char* name) {
  std::string bytes;
  // The stamp is the opened file's status, taken before its bytes are read: a change
  // in between shows at the next refresh.
  struct stat st {};
  doc.error = read_text(dir_fd, name, doc.meta.id, bytes, &st);
  doc.stamp = stamp_of(st);
  if (doc.error && doc.error->kind() != VaultError::Kind::Io) return "it vanished";
  if (doc.error && doc.error->code() != std::errc::illegal_byte_sequence) {
    return std::string("it cannot be read (") + doc.error->what() + ")";
  }
  std::optional<std::string> text;
  if (!doc.error) {
    doc.hash = util::sha256_hex(bytes);
    text = std::move(bytes);
  }
  doc.meta.title = title_of(name, text);
  if (text) doc.raw = std::move(*text);
  return std::nullopt;
}

void Vault::read_pending(Walk& w) {
  if (w.pending.empty()) return;
  std::vector<std::optional<std::string>> left_out(w.pending.size());
  util::parallel_for(w.pending.size(), util::usable_cores(), [&](std::size_t i) {
    const Walk::Pending& p = w.pending[i];
    left_out[i] = read_found(w.out[p.at], p.dir_fd, p.name.c_str());
  });
  // In listing order, as when read on the way.
  std::vector<bool> drop(w.out.size(), false);
  for (std::size_t i = 0; i < w.pending.size(); ++i) {
    if (!left_out[i]) continue;
    leave_out(w.out[w.pending[i].at].meta.id.str(), *left_out[i]);
    drop[w.pending[i].at] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < w.out.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) w.out[kept] = std::move(w.out[i]);
    ++kept;
  }
  w.out.erase(w.out.begin() + static_cast<std::ptrdiff_t>(kept), w.out.end());
  w.pending.clear();
  w.held.clear();
}

namespace {

// Whether `id` lies in the folder `prefix` itself (not in a folder below it).
bool directly_in(std::string_view id, std::string_view prefix) {
  return id.starts_with(prefix) && id.find('/', prefix.size()) == std::string_view::npos;
}

}  // namespace

// Takes the entries' content hashes: no caller needs them afterwards.
void Vault::remember(Walk& w) const {
  Remembered known;
  for (Found& f : w.out) {
    known.files.emplace_hint(known.files.end(), f.meta.id.str(),
                             Seen{f.meta.id, f.stamp, f.meta.title, std::move(f.hash), !f.error.has_value()});
  }
  known.folders.insert(std::make_move_iterator(w.folders.begin()), std::make_move_iterator(w.folders.end()));
  known.complete = true;
  *seen_ = std::move(known);
}

std::vector<DocMeta> Vault::list() const {
  Walk w;
  scan(w);
  std::vector<DocMeta> out;
  out.reserve(w.out.size());
  for (Found& f : w.out) out.push_back(std::move(f.meta));
  return out;
}

std::vector<ListedText> Vault::list_texts() const {
  Walk w;
  scan(w);
  remember(w);
  std::vector<ListedText> out;
  out.reserve(w.out.size());
  for (Found& f : w.out) out.push_back(ListedText{std::move(f.meta), std::move(f.raw), std::move(f.error)});
  return out;
}

void Vault::remember_stamps() const {
  Walk w;
  w.read = false;
  scan(w);
  remember(w);
}

Refresh Vault::refresh(const FolderChanges* changes) const {
  if (!changes || changes->all || !seen_->complete) return refresh_all();
  return refresh_folders(*changes);
}

Refresh Vault::refresh_all() const {
  Walk w;
  w.previous = seen_.get();
  scan(w);
  const auto& before_all = seen_->files;
  Refresh result;
  result.listed.reserve(w.out.size());
  std::unordered_set<std::string_view> present;
  present.reserve(w.out.size());
  for (Found& f : w.out) {
    present.insert(f.meta.id.str());
    if (!f.reused) {
      auto before = before_all.find(f.meta.id.str());
      const bool same = before != before_all.end() && !before->second.hash.empty() && before->second.hash == f.hash;
      if (f.error) {
        if (before != before_all.end() && before->second.text) result.removed.push_back(f.meta.id);
      } else if (!same) {
        result.changed.push_back(parse_document(f.meta.id, std::move(f.raw)));
      }
    }
  }
  for (const auto& [id, seen] : before_all) {
    if (!present.contains(id) && seen.text) result.removed.push_back(seen.id);
  }
  std::sort(result.removed.begin(), result.removed.end());
  remember(w);
  for (Found& f : w.out) result.listed.push_back(std::move(f.meta));
  return result;
}

Refresh Vault::refresh_folders(const FolderChanges& changes) const {
  Remembered& known = *seen_;
  Walk w;
  w.previous = &known;
  w.shallow = true;
  std::vector<std::string> again;     // folders whose own entries were listed again
  std::vector<std::string> vanished;  // folders gone, with everything below them
  UniqueFd root_fd = open_root(root_);
  for (const std::string& folder : changes.folders) {
    if (!known.folders.contains(folder)) continue;  // new to the listing: its parent's listing finds it
    if (folder.empty()) {
      walk(root_fd.get(), folder, w);
      again.push_back(folder);
      continue;
    }
    UniqueFd dir;
    if (util::open_folder_below(root_fd.get(), std::string_view(folder).substr(0, folder.size() - 1), false, dir)) {
      vanished.push_back(folder);
      continue;
    }
    std::size_t before = w.folders.size();
    walk(dir.get(), folder, w);
    if (w.folders.size() == before) vanished.push_back(folder);  // it could not be listed
    else again.push_back(folder);
  }
  std::sort(w.out.begin(), w.out.end(), [](const Found& a, const Found& b) { return a.meta.id < b.meta.id; });

  // The known folders below one listed again that it no longer holds are gone.
  std::unordered_set<std::string_view> noted(w.folders.begin(), w.folders.end());
  for (const std::string& folder : again) {
    for (auto it = known.folders.upper_bound(folder); it != known.folders.end() && it->starts_with(folder); ++it) {
      if (directly_in(std::string_view(*it).substr(0, it->size() - 1), folder) && !noted.contains(*it)) {
        vanished.push_back(*it);
      }
    }
  }

  Refresh result;
  std::unordered_set<std::string_view> present;
  for (Found& f : w.out) {
    present.insert(f.meta.id.str());
    if (f.reused) continue;
    auto before = known.files.find(f.meta.id.str());
    const bool same = before != known.files.end() && !before->second.hash.empty() && before->second.hash == f.hash;
    if (f.error) {
      if (before != known.files.end() && before->second.text) result.removed.push_back(f.meta.id);
    } else if (!same) {
      result.changed.push_back(parse_document(f.meta.id, std::move(f.raw)));
    }
  }

  // Forget what was listed again or is gone, then remember what was found.
  auto forget_files = [&](const std::string& prefix, bool below_too) {
    for (auto it = known.files.lower_bound(prefix); it != known.files.end() && it->first.starts_with(prefix);) {
      if (!below_too && !directly_in(it->first, prefix)) {
        ++it;
        continue;
      }
      if (!present.contains(it->first) && it->second.text) result.removed.push_back(it->second.id);
      it = known.files.erase(it);
    }
  };
  for (const std::string& folder : again) forget_files(folder, false);
  for (const std::string& folder : vanished) {
    forget_files(folder, true);
    for (auto it = known.folders.lower_bound(folder); it != known.folders.end() && it->starts_with(folder);) {
      it = known.folders.erase(it);
    }
  }
  present.clear();  // its views point into `w.out`, which is moved from below
  for (Found& f : w.out) {
    known.files.insert_or_assign(f.meta.id.str(), Seen{f.meta.id, f.stamp, f.meta.title, f.hash, !f.error.has_value()});
  }
  for (std::string& folder : w.folders) known.folders.insert(std::move(folder));

  std::sort(result.removed.begin(), result.removed.end());
  result.removed.erase(std::unique(result.removed.begin(), result.removed.end()), result.removed.end());
  result.listed.reserve(known.files.size());
  for (const auto& [id, seen] : known.files) result.listed.push_back(DocMeta{seen.id, seen.title});
  return result;
}

namespace {

// The open folder of the id's file; NotFound when it is missing or a symbolic link
// stands on the way (nothing is read through one, inside the vault or out of it).
UniqueFd folder_of(const fs::path& root, std::string_view folder, const DocId& id) {
  UniqueFd root_fd = open_root(root);
  UniqueFd dir;
  std::error_code ec = util::open_folder_below(root_fd.get(), folder, false, dir);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::too_many_symbolic_link_levels) {
    throw VaultError::not_found(id);
  }
  if (ec) throw VaultError::io(ec);
  return dir;
}

}  // namespace

Document Vault::read(const DocId& id) const {
  auto [folder, name] = split_id(id);
  UniqueFd dir = folder_of(root_, folder, id);
  std::string raw;
  if (auto error = read_text(dir.get(), name.c_str(), id, raw)) throw std::move(*error);
  return parse_document(id, std::move(raw));
}

std::optional<std::string> Vault::disk_hash(const DocId& id) const {
  auto [folder, name] = split_id(id);
  try {
    UniqueFd dir = folder_of(root_, folder, id);
    std::string raw;
    if (auto error = read_bytes(dir.get(), name.c_str(), id, raw)) throw std::move(*error);
    return util::sha256_hex(raw);
  } catch (const VaultError& e) {
    if (e.kind() == VaultError::Kind::NotFound) return std::nullopt;
    throw;
  }
}

namespace {

enum class Stored { Written, Taken, Conflict };

// Writes `raw` atomically at the id's path, creating its folders, never through a
// symbolic link. A replaced file keeps its permission bits and owner; a new one is
// 0666 less the umask. Taken: `replace` is off and a file is already there.
// Conflict: the file there no longer holds the bytes hashed `expected`.
Stored store(const fs::path& root, const DocId& id, const std::string& raw, bool replace,
             const std::optional<std::string>& expected = std::nullopt) {
  // What the vault would not read back is not written.
  if (raw.size() > kMaxDocumentBytes) throw too_large(id);
  auto [folder, name] = split_id(id);
  UniqueFd root_fd = open_root(root);
  UniqueFd dir;
  std::error_code ec = util::open_folder_below(root_fd.get(), folder, true, dir);
  if (ec == std::errc::too_many_symbolic_link_levels) throw VaultError::invalid_doc_id(id.str());
  if (ec) throw VaultError::io(ec);
  const std::optional<struct stat> status = util::entry_status_at(dir.get(), name.c_str());
  if (status && S_ISLNK(status->st_mode)) {
    if (!replace) return Stored::Taken;
    throw VaultError::invalid_doc_id(id.str());
  }
  util::AtomicWriteOptions options;
  options.no_replace = !replace;
  options.mode = 0666;  // documents are the writer's files, not private ones
  options.keep_target_mode = replace;
  if (replace) options.expected_hash = expected;
  if (auto written = util::atomic_write_at(dir.get(), root / folder, name, raw, options); !written) {
    const util::AtomicWriteError& failure = written.error;
    if (!replace && failure.step == util::AtomicWriteError::Step::Rename && failure.code == std::errc::file_exists) {
      return Stored::Taken;
    }
    if (failure.step == util::AtomicWriteError::Step::Conflict) return Stored::Conflict;
    throw VaultError::io(failure.code, failure.message());
  }
  return Stored::Written;
}

std::string slug_of(std::string_view title) {
  std::string slug;
  bool pending_dash = false;
  util::for_each_char(util::to_lower(title), [&](char32_t c, std::string_view bytes) {
    if (!util::is_alphanumeric(c)) {
      pending_dash = !slug.empty();
      return;
    }
    if (pending_dash) slug.push_back('-');
    pending_dash = false;
    slug.append(bytes);
  });
  return slug.empty() ? "untitled" : slug;
}

}  // namespace

Document Vault::write(const DocId& id, std::string raw) const {
  if (id.in_private_area()) throw VaultError::invalid_doc_id(id.str());
  store(root_, id, raw, true);
  return parse_document(id, std::move(raw));
}

std::optional<Document> Vault::write_if(const DocId& id, std::string raw, const std::string& expected_hash) const {
  if (id.in_private_area()) throw VaultError::invalid_doc_id(id.str());
  if (store(root_, id, raw, true, expected_hash) == Stored::Conflict) return std::nullopt;
  return parse_document(id, std::move(raw));
}

std::optional<Document> Vault::write_new(const DocId& id, std::string raw) const {
  if (id.in_private_area()) throw VaultError::invalid_doc_id(id.str());
  if (store(root_, id, raw, false) == Stored::Taken) return std::nullopt;
  return parse_document(id, std::move(raw));
}

DocId Vault::create(std::string_view title) const {
  const std::string slug = slug_of(title);
  const std::string raw = "# " + std::string(title) + "\n";
  for (unsigned long long counter = 1;; ++counter) {
    DocId id = DocId::make(counter == 1 ? slug + ".md" : slug + "-" + std::to_string(counter) + ".md");
    if (util::file_status(path_of(id))) continue;  // taken; a failed look counts as free
    // Never replace a file that appeared since the look.
    if (store(root_, id, raw, false) == Stored::Written) return id;
  }
}

}  // namespace quillo_core::vault

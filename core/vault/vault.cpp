// The vault folder: opening, listing, reading, atomic writing and creating documents.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/util/paths.h"
#include "core/util/diag.h"
#include "core/util/file.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"
#include "core/vault/vault.h"

namespace quillo_core::vault {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool is_candidate(std::string_view name) {
  return (name.size() >= 3 && name.ends_with(".md")) || (name.size() >= 5 && name.ends_with(".html"));
}

// A name that can be part of a document id on this system: UTF-8, and no
// backslash (a legal file-name byte here, which must not turn into a separator).
bool name_fits_id(std::string_view name) {
  return name.find('\\') == std::string_view::npos && util::is_valid_utf8(name);
}

void leave_out(const std::string& rel) {
  util::diag("left out of the document list, its name cannot be a document id: \"" + util::utf8_lossy(rel) + "\"");
}

class Dir {
 public:
  explicit Dir(const fs::path& path) : dir_(::opendir(path.c_str())) {}
  ~Dir() {
    if (dir_) ::closedir(dir_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

Vault Vault::open(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) throw VaultError::not_a_vault(path.string());
  fs::path root = fs::canonical(path, ec);
  if (ec) throw VaultError::io(ec);
  return Vault(std::move(root));
}

namespace {

// Reads a document file's text (`name` in the folder `dir_fd`, or a path from the
// working folder with AT_FDCWD): NotFound when it is missing, Io when it cannot be
// read or is not UTF-8.
std::optional<VaultError> read_text(int dir_fd, const char* name, const DocId& id, std::string& raw) {
  std::error_code ec = util::read_file_at(dir_fd, name, raw);
  if (ec == std::errc::no_such_file_or_directory) return VaultError::not_found(id);
  if (ec) return VaultError::io(ec);
  if (!util::is_valid_utf8(raw)) {
    return VaultError::io(std::make_error_code(std::errc::illegal_byte_sequence), std::string(util::kNotUtf8Text));
  }
  return std::nullopt;
}

}  // namespace

std::vector<DocMeta> Vault::list() const {
  std::vector<DocMeta> out;
  walk(root_, out);
  std::stable_sort(out.begin(), out.end(), [](const DocMeta& a, const DocMeta& b) { return a.id < b.id; });
  return out;
}

std::vector<ListedText> Vault::list_texts() const {
  std::vector<ListedText> out;
  walk(root_, out, true);
  std::stable_sort(out.begin(), out.end(), [](const ListedText& a, const ListedText& b) { return a.meta.id < b.meta.id; });
  return out;
}

void Vault::walk(const fs::path& folder, std::vector<DocMeta>& out) const {
  std::vector<ListedText> found;
  walk(folder, found, false);
  out.reserve(out.size() + found.size());
  for (ListedText& entry : found) out.push_back(std::move(entry.meta));
}

void Vault::walk(const fs::path& folder, std::vector<ListedText>& out, bool keep_texts) const {
  std::string prefix = folder.lexically_relative(root_).native();
  if (prefix == ".") prefix.clear();
  if (!prefix.empty()) prefix.push_back('/');

  Dir dir(folder);
  if (!dir.get()) throw VaultError::io(last_error());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) throw VaultError::io(last_error());
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    // The entry's own type, symbolic links not followed.
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throw VaultError::io(last_error());
      }
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) continue;  // linked files are not listed, linked folders not entered

    std::string rel = prefix + std::string(name);
    if (type == DT_DIR) {
      if (name.starts_with('.')) continue;
      if (!name_fits_id(name)) {
        leave_out(rel + "/");
        continue;
      }
      walk(folder / name, out, keep_texts);
      continue;
    }
    if (!is_candidate(name)) continue;
    if (!name_fits_id(name) || !DocId::valid(rel)) {
      leave_out(rel);
      continue;
    }

    ListedText doc{DocMeta{DocId::make(rel), {}}, {}, std::nullopt};
    std::optional<std::string> text;
    std::string bytes;
    doc.error = read_text(::dirfd(dir.get()), entry->d_name, doc.meta.id, bytes);
    if (!doc.error) text = std::move(bytes);
    doc.meta.title = title_of(name, text);
    if (keep_texts && text) doc.raw = std::move(*text);
    out.push_back(std::move(doc));
  }
}

Document Vault::read(const DocId& id) const {
  fs::path path = path_of(id);
  // The folder the id names, resolved; through a symbolic link it must not leave
  // the vault.
  std::error_code ec;
  fs::path folder = fs::canonical(path.parent_path(), ec);
  if (ec == std::errc::no_such_file_or_directory) throw VaultError::not_found(id);
  if (ec) throw VaultError::io(ec);
  if (!util::is_within(root_, folder)) throw VaultError::not_found(id);

  std::string raw;
  if (auto error = read_text(AT_FDCWD, (folder / path.filename()).c_str(), id, raw)) throw std::move(*error);
  return parse_document(id, std::move(raw));
}

namespace {

// Resolves the folder of `path` (a path below `root`) for writing: the deepest part
// that exists must resolve inside the root, else nothing is created and the result
// is empty. Missing folders are then created (0777 before the umask).
fs::path prepare_folder(const fs::path& root, const fs::path& path, const DocId& id) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  for (fs::path probe = folder;; probe = probe.parent_path()) {
    fs::path real = fs::canonical(probe, ec);
    if (!ec) {
      if (!util::is_within(root, real)) throw VaultError::invalid_doc_id(id.str());
      break;
    }
    if (ec != std::errc::no_such_file_or_directory || probe == root || !probe.has_relative_path()) {
      throw VaultError::io(ec);
    }
  }
  fs::create_directories(folder, ec);
  if (ec) throw VaultError::io(ec);
  fs::path real = fs::canonical(folder, ec);
  if (ec) throw VaultError::io(ec);
  if (!util::is_within(root, real)) throw VaultError::invalid_doc_id(id.str());
  return real;
}

// Writes `raw` atomically at the id's path. Returns false only when `replace` is
// off and a file is already there.
bool store(const fs::path& root, const fs::path& path, const DocId& id, const std::string& raw, bool replace) {
  fs::path folder = prepare_folder(root, path, id);
  util::AtomicWriteOptions options;
  options.no_replace = !replace;
  if (auto failure = util::atomic_write(folder / path.filename(), raw, options)) {
    if (!replace && failure->step == util::AtomicWriteError::Step::Rename && failure->code == std::errc::file_exists) {
      return false;
    }
    throw VaultError::io(failure->code, failure->message());
  }
  return true;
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
  store(root_, path_of(id), id, raw, true);
  return parse_document(id, std::move(raw));
}

DocId Vault::create(std::string_view title) const {
  const std::string slug = slug_of(title);
  const std::string raw = "# " + std::string(title) + "\n";
  for (unsigned long long counter = 1;; ++counter) {
    DocId id = DocId::make(counter == 1 ? slug + ".md" : slug + "-" + std::to_string(counter) + ".md");
    struct stat st {};
    if (::stat(path_of(id).c_str(), &st) == 0) continue;  // taken; a failed look counts as free
    // Never replace a file that appeared since the look.
    if (store(root_, path_of(id), id, raw, false)) return id;
  }
}

}  // namespace quillo_core::vault

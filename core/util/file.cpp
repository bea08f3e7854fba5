#include "core/util/fd.h"
#include "core/util/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/util/random.h"
#include "core/util/sha256.h"
#include "core/util/system_error.h"

namespace quillo_core::util {

namespace fs = std::filesystem;

namespace {

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Moves `from` to `to` inside `dir` without replacing an existing `to`. Falls back to
// link and unlink where the file system lacks the no-replace rename.
int rename_noreplace(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (::linkat(dir, from, dir, to, 0) != 0) return -1;
  ::unlinkat(dir, from, 0);
  return 0;
}

constexpr int kNameAttempts = 100;
// Rounds of a checked replace whose target keeps appearing and vanishing meanwhile.
constexpr int kSwapAttempts = 8;

bool no_exchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Gives the open new file `fd` every mode bit (set-user-id, set-group-id and sticky
// among them) and the owner of the file `name` in `dir`, when one is there. The owner
// first: changing it clears the set-id bits. Written after the bytes, since a write by
// anyone but the superuser clears them too.
void take_mode_of(int dir, const char* name, int fd) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // Where the system refuses to give the file away, at least its group where we may;
  // failing both, the file stays ours.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) errno = 0;
  if (::fchmod(fd, st.st_mode & 07777) != 0) errno = 0;  // it keeps the mode it was made with
}

// The content hash of the file `name` in `dir`; nothing when it is missing.
std::optional<std::string> hash_at(int dir, const char* name, std::error_code& ec) {
  std::string bytes;
  ec = read_file_at(dir, name, bytes);
  if (ec == std::errc::no_such_file_or_directory) {
    ec.clear();
    return std::nullopt;
  }
  if (ec) return std::nullopt;
  return sha256_hex(bytes);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Stranded: the exchange could not be undone; `temp` holds what came out of place.
enum class Swap { Done, Conflict, Failed, Stranded };

// Puts the file `temp` in place of `name` (both in `dir`) only while `name` holds
// the bytes hashed `expected` or is missing. On Conflict and Failed `temp` still
// holds the new bytes and `name` what it held; `ec` tells why on Failed.
Swap swap_if_unchanged(int dir, const char* temp, const char* name, const std::string& expected, std::error_code& ec) {
  for (int attempt = 0; attempt < kSwapAttempts; ++attempt) {
    if (::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) == 0) {
      // `temp` now holds what was in place: keep it there only if it was expected.
      std::optional<std::string> was = hash_at(dir, temp, ec);
      if (was && *was == expected) {
        ::unlinkat(dir, temp, 0);
        return Swap::Done;
      }
      if (::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) {
        ec = last_error();
        return Swap::Stranded;
      }
      return ec ? Swap::Failed : Swap::Conflict;
    }
    const int error = errno;
    if (error == ENOENT) {
      // Nothing in place (or the temporary file vanished): write it new, unless a
      // file appeared meanwhile, which is then checked like any other.
      if (rename_noreplace(dir, temp, name) == 0) return Swap::Done;
      if (errno == EEXIST) continue;
      ec = last_error();
      return Swap::Failed;
    }
    if (!no_exchange(error)) {
      ec = last_error();
      return Swap::Failed;
    }
    // No exchange on this file system: check, then check again just before the
    // rename that the very same file is in place, unchanged.
    struct stat checked {};
    if (::fstatat(dir, name, &checked, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        ec = last_error();
        return Swap::Failed;
      }
      if (rename_noreplace(dir, temp, name) == 0) return Swap::Done;
      if (errno == EEXIST) continue;
      ec = last_error();
      return Swap::Failed;
    }
    std::optional<std::string> now = hash_at(dir, name, ec);
    if (ec) return Swap::Failed;
    if (!now) continue;  // gone meanwhile
    if (*now != expected) return Swap::Conflict;
    struct stat again {};
    if (::fstatat(dir, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(checked, again)) continue;
    if (::renameat(dir, temp, dir, name) == 0) return Swap::Done;
    ec = last_error();
    return Swap::Failed;
  }
  return Swap::Conflict;
}

// Flushes the file or folder `fd` to the disk, again when a signal interrupts it.
bool flushed(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::error_code open_for_reading(const fs::path& path, UniqueFd& out) {
  out.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  return out.get() < 0 ? last_error() : std::error_code();
}

std::error_code open_folder_at(int dir_fd, const char* name, UniqueFd& out) {
  out.reset(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return out.get() < 0 ? last_error() : std::error_code();
}

FolderEntries::FolderEntries(UniqueFd fd) : dir_(fd.get() >= 0 ? ::fdopendir(fd.get()) : nullptr) {
  if (dir_) {
    (void)fd.release();  // the listing owns it now
    return;
  }
  const int why = errno;
  fd.reset();
  errno = why;
}

FolderEntries::~FolderEntries() {
  if (dir_) ::closedir(dir_);
}

unsigned char FolderEntries::type_of(const dirent& entry) const {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  const std::optional<struct stat> status = entry_status_at(fd(), entry.d_name);
  if (!status) return DT_UNKNOWN;
  const mode_t mode = status->st_mode;
  return S_ISLNK(mode)   ? DT_LNK
         : S_ISDIR(mode) ? DT_DIR
         : S_ISREG(mode) ? DT_REG
                               : DT_FIFO;  // any other kind: not a regular file
}

Outcome<std::optional<struct stat>, std::error_code> entry_status(const fs::path& path) {
  using Result = Outcome<std::optional<struct stat>, std::error_code>;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Result::ok(st);
  if (errno == ENOENT) return Result::ok(std::nullopt);
  return Result::fail(last_error());
}

std::optional<struct stat> entry_status_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> file_status(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::error_code make_folder(const fs::path& path, mode_t mode) { return make_folder_at(AT_FDCWD, path.c_str(), mode); }

std::error_code make_folder_at(int dir_fd, const char* name, mode_t mode) {
  return ::mkdirat(dir_fd, name, mode) == 0 ? std::error_code() : last_error();
}

std::error_code remove_file(const fs::path& path) { return remove_file_at(AT_FDCWD, path.c_str()); }

std::error_code remove_file_at(int dir_fd, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return {};
  return last_error();
}

std::error_code read_up_to(int fd, std::string& out, std::size_t limit) {
  char buf[65536];
  while (out.size() < limit) {
    auto n = read_some(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (!n) {
      out.clear();
      return n.error;
    }
    if (*n == 0) return {};
    out.append(buf, *n);
  }
  return {};
}

std::error_code read_file(const fs::path& path, std::string& out, std::size_t limit) {
  return read_file_at(AT_FDCWD, path.c_str(), out, limit);
}

std::error_code read_file_at(int dir_fd, const char* name, std::string& out, std::size_t limit) {
  out.clear();
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  }
  return read_up_to(fd.get(), out, limit);
}

namespace {

// The checks and the read of read_file_at and read_looked_at, on the file opened as
// `fd` (when that worked), compared with `seen` when given.
Outcome<std::string, RegularReadError> read_regular(UniqueFd fd, RegularFile file, struct stat* status,
                                                    const struct stat* seen) {
  using Step = RegularReadError::Step;
  using Result = Outcome<std::string, RegularReadError>;
  if (fd.get() < 0) return Result::fail({Step::Open, last_error()});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Result::fail({Step::Stat, last_error()});
  if (status) *status = st;
  if (seen && (st.st_dev != seen->st_dev || st.st_ino != seen->st_ino)) return Result::fail({Step::NotRegular, {}});
  if (!S_ISREG(st.st_mode)) {
    return Result::fail({Step::NotRegular, S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                                                : std::error_code()});
  }
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > file.limit) return Result::fail({Step::TooLarge, {}});
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  const size_t cap = file.limit == std::numeric_limits<size_t>::max() ? file.limit : file.limit + 1;
  if (std::error_code ec = read_up_to(fd.get(), out, cap)) return Result::fail({Step::Read, ec});
  if (out.size() > file.limit) return Result::fail({Step::Grew, {}});
  return Result::ok(std::move(out));
}

}  // namespace

Outcome<std::string, RegularReadError> read_file_at(int dir_fd, const char* name, RegularFile file,
                                                    struct stat* status) {
  return read_regular(UniqueFd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)), file, status,
                      nullptr);
}

Outcome<std::string, RegularReadError> read_looked_at(const fs::path& path, const struct stat& seen,
                                                      RegularFile file) {
  UniqueFd fd;
  (void)open_for_reading(path, fd);  // a failed open is read_regular's Open step
  return read_regular(std::move(fd), file, nullptr, &seen);
}

Outcome<void, FolderError> ensure_folder_below(const fs::path& root, std::string_view rel) {
  using Result = Outcome<void, FolderError>;
  std::error_code made;
  fs::create_directories(root, made);  // the root itself may be reached through links
  UniqueFd base(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::error_code ec = base.get() < 0 ? last_error() : std::error_code();
  UniqueFd folder;
  if (!ec) ec = open_folder_below(base.get(), rel, true, folder);
  if (!ec) return Result::ok();
  const fs::path path = root / rel;
  if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory) {
    return Result::fail({ec, "\"" + std::string(rel) + "\" in the vault is not a plain folder (a symbolic link or a file is in its place): \"" +
                                 path.native() + "\""});
  }
  return Result::fail({ec, ec.message() + " at path \"" + path.native() + "\""});
}

std::string AtomicWriteError::message() const {
  std::string text = code.message();
  if (step == Step::CreateTemp || step == Step::Write) {
    text.append(" at path \"").append(temp_path.native()).append("\"");
  }
  return text;
}

Outcome<void, AtomicWriteError> atomic_write(const fs::path& target, std::string_view bytes,
                                             const AtomicWriteOptions& options) {
  using Step = AtomicWriteError::Step;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Everything below works relative to the opened folder, so the temporary file and
  // the target are always in the same folder even if its path changes meanwhile.
  int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
  UniqueFd dir(::open(folder.c_str(), dir_flags));
  if (dir.get() < 0) {
    std::error_code ec = last_error();
    struct stat st {};
    // Linux answers a linked folder opened without following with "not a directory".
    if (options.no_follow && errno == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    // Named as the temporary file would have been.
    std::string temp = options.temp_name;
    if (temp.empty()) temp = ".tmp" + random_alnum(6).value_or("");
    return Outcome<void, AtomicWriteError>::fail({Step::CreateTemp, ec, folder / temp});
  }
  return atomic_write_at(dir.get(), folder, target.filename().native(), bytes, options);
}

Outcome<void, AtomicWriteError> atomic_write_at(int dir_fd, const fs::path& folder, std::string_view name_view,
                                                std::string_view bytes, const AtomicWriteOptions& options) {
  using Step = AtomicWriteError::Step;
  using Result = Outcome<void, AtomicWriteError>;
  const std::string name(name_view);
  const bool named = !options.temp_name.empty();
  const bool reuse = named && options.reuse_temp;
  auto draw = [&]() -> std::optional<std::string> {
    if (named) return options.temp_name;
    std::optional<std::string> suffix = random_alnum(6);
    if (!suffix) return std::nullopt;
    return ".tmp" + *suffix;
  };
  std::optional<std::string> temp = draw();
  if (!temp) return Result::fail({Step::CreateTemp, std::make_error_code(std::errc::io_error), folder / ".tmp"});

  // Draw names until one can be created exclusively.
  UniqueFd file;
  for (int attempt = 1;; ++attempt) {
    int fd = ::openat(dir_fd, temp->c_str(), O_WRONLY | O_CREAT | (reuse ? O_TRUNC : O_EXCL) | O_CLOEXEC | O_NOFOLLOW,
                      options.mode);
    if (fd >= 0) {
      file.reset(fd);
      break;
    }
    if (errno != EEXIST || named || attempt >= kNameAttempts) {
      return Result::fail({Step::CreateTemp, last_error(), folder / *temp});
    }
    temp = draw();
    if (!temp) return Result::fail({Step::CreateTemp, std::make_error_code(std::errc::io_error), folder / ".tmp"});
  }

  auto fail = [&](Step step, std::error_code ec) {
    if (!reuse) ::unlinkat(dir_fd, temp->c_str(), 0);
    return Result::fail({step, ec, folder / *temp});
  };
  if (std::error_code ec = write_all(file.get(), bytes)) return fail(Step::Write, ec);
  if (options.keep_target_mode) take_mode_of(dir_fd, name.c_str(), file.get());
  if ((options.sync || options.sync_folder) && !flushed(file.get())) return fail(Step::Sync, last_error());
  if (std::error_code ec = file.close()) return fail(Step::Write, ec);

  if (options.expected_hash) {
    std::error_code ec;
    switch (swap_if_unchanged(dir_fd, temp->c_str(), name.c_str(), *options.expected_hash, ec)) {
      case Swap::Done:
        break;
      case Swap::Conflict:
        return fail(Step::Conflict, {});
      case Swap::Failed:
        return fail(Step::Rename, ec);
      case Swap::Stranded:
        // The bytes that came out of place are kept under the temporary name.
        return Result::fail({Step::Rename, ec, folder / *temp});
    }
  } else {
    int rc = options.no_replace ? rename_noreplace(dir_fd, temp->c_str(), name.c_str())
                                : ::renameat(dir_fd, temp->c_str(), dir_fd, name.c_str());
    if (rc != 0) return fail(Step::Rename, last_error());
  }
  if (options.sync_folder && !flushed(dir_fd)) {
    return Result::fail({Step::SyncFolder, last_error(), folder / *temp});
  }
  return Result::ok();
}

bool is_temp_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::error_code open_folder_below(int base_fd, std::string_view rel, bool create, UniqueFd& out) {
  out.reset();
  UniqueFd current(::openat(base_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return last_error();
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    std::string name(rel.substr(0, slash));
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    if (name.empty()) continue;
    UniqueFd next;
    std::error_code ec = open_folder_at(current.get(), name.c_str(), next);
    if (ec == std::errc::no_such_file_or_directory && create) {
      const std::error_code made = make_folder_at(current.get(), name.c_str(), 0777);
      if (made && made != std::errc::file_exists) return made;
      ec = open_folder_at(current.get(), name.c_str(), next);
    }
    if (ec) {
      // Linux answers a link opened without following, as a folder, with "not a directory".
      if (ec == std::errc::not_a_directory) {
        const std::optional<struct stat> status = entry_status_at(current.get(), name.c_str());
        if (status && S_ISLNK(status->st_mode)) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      }
      return ec;
    }
    current = std::move(next);
  }
  out.reset(current.release());
  return {};
}

Outcome<void, NewFileError> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  using Step = NewFileError::Step;
  using Result = Outcome<void, NewFileError>;
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (file.get() < 0) return Result::fail({Step::Create, last_error()});
  if (std::error_code ec = write_all(file.get(), bytes)) return Result::fail({Step::Write, ec});
  if (::fsync(file.get()) != 0) return Result::fail({Step::Write, last_error()});
  if (std::error_code ec = file.close()) return Result::fail({Step::Write, ec});
  return Result::ok();
}

Outcome<void, PrivateFolderError> make_private_folder(const fs::path& folder) {
  using Step = PrivateFolderError::Step;
  using Result = Outcome<void, PrivateFolderError>;
  fs::path prefix;
  for (const fs::path& part : folder) {
    if (part.empty()) continue;
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return Result::fail({Step::Create, last_error()});
  }
  // Opening the folder itself without following a link also proves it is a folder:
  // a file in its place fails here rather than being taken for one.
  UniqueFd dir;
  if (std::error_code code = open_folder_at(AT_FDCWD, folder.c_str(), dir)) {
    // Linux answers a link opened as a folder without following with "not a directory".
    struct stat st {};
    bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return Result::fail({link ? Step::Link : Step::Create, code});
  }
  if (::fchmod(dir.get(), 0700) != 0) return Result::fail({Step::Secure, last_error()});
  return Result::ok();
}

}  // namespace quillo_core::util

#pragma once
// Whole-file reading, atomic whole-file writing, and the single file and folder calls
// (open, look, make, remove, list) that the rest of the program makes through here.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/util/fd.h"
#include "core/util/outcome.h"

namespace quillo_core::util {

// Reads the whole file into `out`, or its first `limit` bytes. Opened non-blocking,
// so a named pipe without a writer reads as empty instead of stalling the caller.
// Returns the system error.
std::error_code read_file(const std::filesystem::path& path, std::string& out,
                          std::size_t limit = std::numeric_limits<std::size_t>::max());
// The same for the file `name` in the open folder `dir_fd` (a name relative to it),
// which spares the system looking up the folders above once per file.
std::error_code read_file_at(int dir_fd, const char* name, std::string& out,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// Opens the file `path` read-only, non-blocking (a named pipe never stalls the caller)
// and close-on-exec, never through a symbolic link in its last place (ELOOP). Gives
// the system error.
std::error_code open_for_reading(const std::filesystem::path& path, UniqueFd& out);

// Opens the folder `name` of the open folder `dir_fd` (a path of its own with
// AT_FDCWD) read-only and close-on-exec, never through a symbolic link in its last
// place. Gives the system error: ENOTDIR for a file, ELOOP or ENOTDIR for a link.
std::error_code open_folder_at(int dir_fd, const char* name, UniqueFd& out);

// The entries of an open folder, listed with readdir; the folder is closed when
// dropped.
class FolderEntries {
 public:
  // Takes over `fd`, an open folder; valid() is false, with errno telling why, when it
  // cannot be listed.
  explicit FolderEntries(UniqueFd fd);
  ~FolderEntries();
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;
  FolderEntries(FolderEntries&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  FolderEntries& operator=(FolderEntries&&) = delete;

  bool valid() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry, "." and ".." included; null at the end, and on a failed read with
  // errno set (a caller that tells the two apart sets errno to 0 first).
  const dirent* next() { return ::readdir(dir_); }
  // The kind of `entry` without following a symbolic link: its d_type, or else from its
  // status DT_LNK, DT_DIR, DT_REG, or DT_FIFO for any other kind; DT_UNKNOWN when the
  // status cannot be had.
  unsigned char type_of(const dirent& entry) const;

 private:
  DIR* dir_;
};

// The status of what stands at `path` itself, a symbolic link in its last place not
// followed: none when nothing does (ENOENT), the system error otherwise.
Outcome<std::optional<struct stat>, std::error_code> entry_status(const std::filesystem::path& path);

// The status of the entry `name` of the open folder `dir_fd` itself, a symbolic link
// in its last place not followed; none when it cannot be had, for whatever reason.
std::optional<struct stat> entry_status_at(int dir_fd, const char* name);

// The status of the file `path` names, symbolic links followed; none when it cannot
// be had, for whatever reason (callers that need the reason use entry_status).
std::optional<struct stat> file_status(const std::filesystem::path& path);

// Makes the one folder `path` with `mode` before the umask. EEXIST when something
// already stands there (the caller looks at what), otherwise the system error.
std::error_code make_folder(const std::filesystem::path& path, mode_t mode = 0777);
// The same for the folder `name` of the open folder `dir_fd`.
std::error_code make_folder_at(int dir_fd, const char* name, mode_t mode);

// Removes the file or symbolic link at `path`; one already gone counts as removed.
// Gives the system error.
std::error_code remove_file(const std::filesystem::path& path);
// The same for the entry `name` of the open folder `dir_fd`.
std::error_code remove_file_at(int dir_fd, const char* name);

// Appends what the open file `fd` gives until its end or until `out` holds `limit`
// bytes. On a read error `out` is emptied and the error returned.
std::error_code read_up_to(int fd, std::string& out, std::size_t limit);

// The limit of a checked read of one regular file (see the read_file_at below).
struct RegularFile {
  std::size_t limit;
};

// Why a checked regular-file read gave no bytes, and at which step, so each caller
// can answer with its own texts.
struct RegularReadError {
  enum class Step {
    Open,        // the open failed: missing, a symbolic link in the last place (ELOOP), no access
    Stat,        // the file status could not be read
    NotRegular,  // a folder, named pipe, device or socket
    TooLarge,    // the status gave a size above the limit
    Read,        // a read failed
    Grew,        // more than the limit arrived: the file grew after its status was read
  };
  Step step{};
  // The system error of Open, Stat and Read; "is a directory" for NotRegular when it
  // is a folder; empty for the others.
  std::error_code code;
};

// The checked read of one regular file, `name` relative to the open folder `dir_fd`:
// opened read-only, non-blocking (a named pipe never stalls the caller), without
// following a symbolic link in the last place of `name`, close-on-exec; then its
// status, refusing anything but a regular file and a size above `file.limit`; then
// at most limit + 1 bytes, so a file that grows meanwhile is noticed without being
// read whole. Gives the whole file, or the step that refused.
// Folders named inside `name` are still followed: callers that must not follow them
// open each folder themselves without following and pass a plain name.
// `status`, when given, receives the status of the opened file once it was taken
// (whatever step refuses after that), so callers need not ask for it again.
Outcome<std::string, RegularReadError> read_file_at(int dir_fd, const char* name, RegularFile file,
                                                    struct stat* status = nullptr);

// The checked read of the file at `path` that an earlier look (`seen`, its
// entry_status) found: as the read_file_at above, where a file that is not the one
// looked at (another device or inode: something was swapped in after the look) is
// refused as NotRegular, without a code, before its size is checked.
Outcome<std::string, RegularReadError> read_looked_at(const std::filesystem::path& path, const struct stat& seen,
                                                      RegularFile file);

// Opens the folder `rel` ('/'-separated names, "" for the folder itself) below the
// open folder `base_fd` one name at a time, never following a symbolic link: ELOOP
// when a name is a link, ENOTDIR when it is a file. With `create`, missing folders are
// made (mode 0777 before the umask) on the way.
std::error_code open_folder_below(int base_fd, std::string_view rel, bool create, UniqueFd& out);

struct FolderError {
  std::error_code code;
  std::string text;  // names the folder; says so plainly when a link or file is in its place
};
// Makes sure the folders of `rel` ('/'-separated) exist below the folder `root` as
// real folders, creating missing ones (0777 before the umask) and never following a
// symbolic link.
Outcome<void, FolderError> ensure_folder_below(const std::filesystem::path& root, std::string_view rel);

struct AtomicWriteOptions {
  // Flush the file's data to the disk before the rename (a full sync).
  bool sync = false;
  // Refuse a symbolic link in place of the target's folder (its last component;
  // callers that need it check the folders above). The refusal is ELOOP. The rename
  // itself never follows a link at the target: it replaces the link.
  bool no_follow = false;
  // Never replace an existing target: the rename fails with EEXIST instead.
  bool no_replace = false;
  // The temporary file's own name in the target's folder, created exclusively and
  // never redrawn (an existing file of that name fails the write). Empty: ".tmp" and
  // six random letters and digits.
  std::string temp_name;
  // Permission bits of the temporary file (and so of the target), before the umask.
  mode_t mode = 0600;
  // With temp_name: an existing file of that name is truncated and reused rather than
  // refused, and the temporary file is left where it is when a step fails (for a file
  // written under a name of its own, such as one with the process id in it).
  bool reuse_temp = false;
  // After the rename, flush the folder too, so the new name itself is on the disk
  // (implies `sync`). A flush that fails then fails the write with the new content
  // already in place under the target's name.
  bool sync_folder = false;
  // The new file takes every mode bit (permissions, set-user-id, set-group-id, sticky)
  // and the owner (where the system allows) of the file it replaces; a new target
  // keeps `mode` less the umask.
  bool keep_target_mode = false;
  // Replace the target only while it holds the bytes with this SHA-256 (lower-case
  // hex); a missing target is written. The new file is exchanged with the target in
  // one step, what came out is hashed, and other bytes are exchanged back: the write
  // fails at Step::Conflict with the target as it was. Where the file system cannot
  // exchange, the target is checked again just before a plain rename.
  std::optional<std::string> expected_hash;
};

struct AtomicWriteError {
  // Conflict: the target no longer held the expected bytes (code is empty).
  enum class Step { CreateTemp, Write, Sync, Rename, SyncFolder, Conflict };
  Step step{};
  std::error_code code;
  std::filesystem::path temp_path;  // empty when no temporary file was named yet

  // The system's error text; for the creation and the writing of the temporary file
  // followed by " at path " and the temporary file's path in double quotes.
  std::string message() const;
};

// Writes `bytes` to `target` in one step: a new temporary file in the target's own
// folder, named ".tmp" and six random letters and digits (redrawn while the name is
// taken) unless options name it, created exclusively with mode 0600 unless options
// give another (so the target ends owner-only by default), is
// written whole, optionally synced, and renamed over the target. On any failure the
// temporary file is removed and the target is left as it was. Folders are not
// created and nothing is flushed unless `options.sync` asks for it.
Outcome<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                             const AtomicWriteOptions& options = {});
// The same for the file `name` in the open folder `dir_fd`; `folder` is that folder's
// path, used only in error texts (options.no_follow plays no part here).
Outcome<void, AtomicWriteError> atomic_write_at(int dir_fd, const std::filesystem::path& folder, std::string_view name,
                                                std::string_view bytes, const AtomicWriteOptions& options = {});

// A name of our atomic writes' temporary files: ".tmp" and six letters or digits.
bool is_temp_name(std::string_view name);

struct NewFileError {
  enum class Step { Create, Write };
  Step step{};
  std::error_code code;
};

// Creates `path` as a new file (never an existing one, nor through a symbolic link)
// with `mode` before the umask, writes `bytes` whole and flushes them to the disk.
// A file that was created stays when writing or flushing fails.
Outcome<void, NewFileError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                          mode_t mode = 0666);

struct PrivateFolderError {
  enum class Step { Create, Link, Secure };
  Step step{};  // Link: a symbolic link stands in the folder's place
  std::error_code code;
};

// Makes `folder` and the missing folders above it (mode 0700 before the umask), then
// opens the folder itself without following a link and makes it owner-only (0700).
// Folders that already exist above it are left as they are.
Outcome<void, PrivateFolderError> make_private_folder(const std::filesystem::path& folder);

}  // namespace quillo_core::util

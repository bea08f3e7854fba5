#pragma once
// The path checks of the Google account store: no symbolic link anywhere on a path,
// private folders, and files trusted only when they are regular and owner-only.
// Every error is a finished sentence for the user.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "core/util/outcome.h"

namespace quillo_core::gemini_account {

inline constexpr const char* kPathNotAbsolute = "Google account storage requires an absolute path.";
inline constexpr const char* kPathUnsafe = "Google account storage has an unsafe path.";
inline constexpr const char* kStorageUninspectable = "Google account storage cannot be inspected.";
inline constexpr const char* kStorageSymlink =
    "Google account storage contains a symbolic link. Repair it before reconnecting.";
inline constexpr const char* kStorageNotCreated = "Google account storage could not be created.";
inline constexpr const char* kStorageNotSecured = "Google account storage permissions could not be secured.";
inline constexpr const char* kFileUninspectable = "Google account file cannot be inspected.";
inline constexpr const char* kFileUnsafe =
    "Google account file permissions are unsafe. Repair the account storage before reconnecting.";

// Walks `path` from the root one component at a time and reads each prefix's own
// status (the root folder first): a relative path, a "." or ".." component, a prefix
// whose status cannot be read for any reason but its absence, and a prefix that is
// a symbolic link all fail. Missing prefixes are accepted (they may be created later).
util::Outcome<void> no_symlinks(const std::filesystem::path& path);

// no_symlinks, then creates the folder and any missing parents (each new one 0700
// before the umask, existing folders accepted) and sets the folder's own mode to
// exactly 0700. Opened without following a link, so a folder swapped for a link
// after the check is refused too.
util::Outcome<void> private_dir(const std::filesystem::path& path);

// no_symlinks, then the file's own status: nothing when it is absent; an error when
// the status cannot be read, or when it is not a regular file or grants anything to
// group or others (mode bits 077); else its status (the size is what callers use).
util::Outcome<std::optional<struct stat>> secure_file(const std::filesystem::path& path);

}  // namespace quillo_core::gemini_account

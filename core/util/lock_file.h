#pragma once
// Lock files: an exclusive advisory lock (BSD flock) on a file kept open for as long
// as the lock should last. The lock belongs to the open file description, so a second
// open of the same file, in this process or another, is another holder; closing the
// descriptor ends the lock. Lock files are opened close-on-exec, so no child process
// started meanwhile inherits the description and keeps the lock alive after ours
// closes.
#include <filesystem>
#include <system_error>

#include "core/util/fd.h"

namespace quillo_core::util {

// Opens `path` for reading and writing, creating it empty with mode 0600 (before the
// umask) when missing, never through a symbolic link in its last place (ELOOP),
// close-on-exec. Returns the system error; `out` holds the file on success.
std::error_code open_lock_file(const std::filesystem::path& path, UniqueFd& out);

// Takes the exclusive lock of the open file `fd` without waiting: EWOULDBLOCK when
// another holder has it.
std::error_code try_lock_exclusive(int fd);

}  // namespace quillo_core::util

/*
 * Opens a lock file and, as a separate step, tries its flock; both report errno as a system error
 * code.
 */
#include "core/util/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace quillo_core::util {

std::error_code open_lock_file(const std::filesystem::path& path, UniqueFd& out) {
  out.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return {errno, std::system_category()};
  return {};
}

std::error_code try_lock_exclusive(int fd) {
  int rc;
  // A signal can interrupt flock with EINTR, which says nothing about the lock, so the call is
  // repeated.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {errno, std::system_category()};
  return {};
}

}  // namespace quillo_core::util

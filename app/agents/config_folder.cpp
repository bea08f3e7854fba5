#include "app/agents/config_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/system_error.h"
#include "core/util/utf8.h"

namespace quillo_app {

namespace fs = std::filesystem;

namespace {

using quillo_core::util::os_error;

// mkdir -p with mode 0700; an existing entry is left for the caller to check.
int make_folders(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  int err = errno;
  fs::path parent = folder.parent_path();
  if (err != ENOENT || parent.empty() || parent == folder) return err;
  if (int parent_err = make_folders(parent)) return parent_err;
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

quillo_core::util::Outcome<fs::path> private_dir(fs::path folder) {
  using Result = quillo_core::util::Outcome<fs::path>;
  if (int err = make_folders(folder)) return Result::fail(os_error(err));

  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Result::fail("refusing the symbolic link " + folder.string() + " as a private folder");
    }
    return Result::fail(os_error(err));
  }
  int rc = ::fchmod(fd, 0700);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Result::fail(os_error(err));
  return Result::ok(std::move(folder));
}

quillo_core::util::Outcome<std::string> path_string(fs::path path) {
  using Result = quillo_core::util::Outcome<std::string>;
  if (!quillo_core::util::is_valid_utf8(path.native())) return Result::fail(kPathNotUtf8);
  return Result::ok(path.native());
}

}  // namespace quillo_app

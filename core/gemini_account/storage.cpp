/*
 * Vets the paths of the account store before they are used. Both the folder step and the file
 * check begin with the component walk, so a link in a parent folder is caught as well as one at
 * the end. Errors are fixed texts, and the system's own error codes are dropped.
 */
#include "core/gemini_account/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/util/file.h"

namespace quillo_core::gemini_account {

namespace fs = std::filesystem;

util::Outcome<void> no_symlinks(const fs::path& path) {
  using Result = util::Outcome<void>;
  if (!path.is_absolute()) return Result::fail(kPathNotAbsolute);
  fs::path prefix;
  for (const fs::path& part : path) {
    // A trailing separator shows up as an empty last component.
    if (part.empty()) continue;
    if (part == "." || part == "..") return Result::fail(kPathUnsafe);
    // An absolute path yields its root first, so /a/b is looked at as /, then /a, then /a/b.
    prefix /= part;
    auto st = util::entry_status(prefix);
    if (!st) return Result::fail(kStorageUninspectable);
    if (*st && S_ISLNK((*st)->st_mode)) return Result::fail(kStorageSymlink);
  }
  return Result::ok();
}

util::Outcome<void> private_dir(const fs::path& path) {
  using Result = util::Outcome<void>;
  if (auto checked = no_symlinks(path); !checked) return checked;
  auto made = util::make_private_folder(path);
  if (made) return Result::ok();
  switch (made.error.step) {
    case util::PrivateFolderError::Step::Link: return Result::fail(kStorageSymlink);
    case util::PrivateFolderError::Step::Secure: return Result::fail(kStorageNotSecured);
    case util::PrivateFolderError::Step::Create: break;
  }
  return Result::fail(kStorageNotCreated);
}

util::Outcome<std::optional<struct stat>> secure_file(const fs::path& path) {
  using Result = util::Outcome<std::optional<struct stat>>;
  QUILLO_TRY(no_symlinks(path));
  auto st = util::entry_status(path);
  if (!st) return Result::fail(kFileUninspectable);
  // Mode 0600 gives 0600 & 077 = 0 and passes, while 0640 gives 040 and is refused.
  if (*st && (!S_ISREG((*st)->st_mode) || ((*st)->st_mode & 077) != 0)) return Result::fail(kFileUnsafe);
  return Result::ok(*st);
}

}  // namespace quillo_core::gemini_account

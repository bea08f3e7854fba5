/*
 * Makes a private folder and hands its path back, or gives a path as UTF-8 text, with failures
 * returned as error text.
 */
#include "app/agents/config_folder.h"

#include "core/util/file.h"
#include "core/util/system_error.h"
#include "core/util/utf8.h"

namespace quillo_app {

namespace fs = std::filesystem;

quillo_core::util::Outcome<fs::path> private_dir(fs::path folder) {
  using Result = quillo_core::util::Outcome<fs::path>;
  auto made = quillo_core::util::make_private_folder(folder);
  // The path is moved out only on success, because the link refusal below still names it.
  if (made) return Result::ok(std::move(folder));
  if (made.error.step == quillo_core::util::PrivateFolderError::Step::Link) {
    return Result::fail("refusing the symbolic link " + folder.string() + " as a private folder");
  }
  return Result::fail(quillo_core::util::os_error(made.error.code.value()));
}

quillo_core::util::Outcome<std::string> path_string(fs::path path) {
  using Result = quillo_core::util::Outcome<std::string>;
  // POSIX paths are plain bytes in no set encoding, so even a folder that exists can be refused
  // here.
  if (!quillo_core::util::is_valid_utf8(path.native())) return Result::fail(kPathNotUtf8);
  return Result::ok(path.native());
}

}  // namespace quillo_app

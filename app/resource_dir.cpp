/*
 * Derives the resource folder from the running executable's path and records it, or records an
 * empty result after logging why.
 */
#include "app/resource_dir.h"

#include <system_error>

#include "app/runtime.h"
#include "core/util/diag.h"

namespace quillo_app::runtime {

namespace fs = std::filesystem;

std::optional<fs::path> locate_resource_dir(const fs::path& exe, std::string& error) {
  // Dropping the file name and its folder turns /usr/bin/app into /usr/lib/quillo.
  fs::path dir = exe.parent_path().parent_path() / "lib" / "quillo";
  std::error_code ec;
  // Follows symlinks, so a link to a folder passes; a missing path sets ec.
  fs::file_status status = fs::status(dir, ec);
  if (ec) {
    error = dir.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (!fs::is_directory(status)) {
    error = dir.string() + ": not a folder";
    return std::nullopt;
  }
  return dir;
}

std::string no_resources_line(std::string_view error) {
  return "no bundled resources (" + std::string(error) + ") \u2014 falling back to this machine's runtimes";
}

void record_resource_dir() {
  std::string error;
  std::optional<fs::path> dir;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = "the running program cannot be found: " + ec.message();
  } else {
    dir = locate_resource_dir(exe, error);
  }
  if (!dir) quillo_core::util::diag(no_resources_line(error));
  // Reached on failure too; the move comes last because dir is tested above.
  RESOURCE_DIR.set(std::move(dir));
}

}  // namespace quillo_app::runtime

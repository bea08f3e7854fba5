/*
 * Finds the resource folder from the running program's own location and records it once for the
 * runtime lookup, or records that there is none.
 */
#include "app/lifecycle/resource_dir.h"

#include <system_error>

#include "app/agents/runtime_locations.h"
#include "core/util/diag.h"

namespace quillo_app::runtime_locations {

namespace fs = std::filesystem;

quillo_core::util::Outcome<fs::path> locate_resource_dir(const fs::path& exe) {
  using Found = quillo_core::util::Outcome<fs::path>;
  // Two levels up from the program, then down: /usr/bin/quillo gives /usr/lib/quillo.
  fs::path dir = exe.parent_path().parent_path() / "lib" / "quillo";
  std::error_code ec;
  fs::file_status status = fs::status(dir, ec);
  if (ec) return Found::fail(dir.string() + ": " + ec.message());
  if (!fs::is_directory(status)) return Found::fail(dir.string() + ": not a folder");
  return Found::ok(dir);
}

std::string no_resources_line(std::string_view error) {
  return "no bundled resources (" + std::string(error) + ") \u2014 falling back to this machine's runtimes";
}

void record_resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The link's error is tested first, since the path is empty when reading it failed.
  auto found = ec ? quillo_core::util::Outcome<fs::path>::fail("the running program cannot be found: " + ec.message())
                  : locate_resource_dir(exe);
  if (!found) quillo_core::util::diag(no_resources_line(found.error));
  // Set on failure too, with an empty value, after the reason was reported.
  RESOURCE_DIR.set(found ? std::optional<fs::path>(*found) : std::nullopt);
}

}  // namespace quillo_app::runtime_locations

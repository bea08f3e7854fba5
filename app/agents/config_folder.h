#pragma once
// Private folders inside the configuration folder (the homes of the providers'
// command-line tools) and the one rule for turning a path into text.
#include <filesystem>
#include <string>

#include "core/util/outcome.h"

namespace quillo_app {

inline constexpr const char* kPathNotUtf8 = "path is not valid UTF-8";

// Creates `folder` together with any missing parents (each new folder 0700 before
// the umask) and sets the folder's own mode to exactly 0700. A symbolic link in
// place of the folder is refused, never followed. Returns the same path, or the
// error text.
quillo_core::util::Outcome<std::filesystem::path> private_dir(std::filesystem::path folder);

// The path's bytes as UTF-8 text, or "path is not valid UTF-8".
quillo_core::util::Outcome<std::string> path_string(std::filesystem::path path);

}  // namespace quillo_app

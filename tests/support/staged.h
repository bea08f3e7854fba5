#pragma once
// Where the build stages the real runtimes (bun, the agent host, the command-line
// tools, the coding agent and the Google runtime) that the runtime tests start.
#include <filesystem>

namespace quillo_test {

inline const std::filesystem::path kStaged = std::filesystem::path(QUILLO_BINARY_DIR) / "lib/quillo";

}  // namespace quillo_test

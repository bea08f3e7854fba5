#pragma once
// Finding the installed resource folder at start-up (RESOURCE_DIR, app/agents/runtime_locations.h).
//
// Installed layout: the program is <prefix>/bin/quillo and its resources (the agent
// host, bun, node, the Google runtime, pi) are in <prefix>/lib/quillo, so
// /usr/bin/quillo uses /usr/lib/quillo; the folder holds architecture-specific
// programs, hence lib rather than share. A program without that folder beside it (a
// build tree) has no resource folder and uses the runtimes found on this machine.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/outcome.h"

namespace quillo_app::runtime_locations {

// The resource folder of the program at `exe` (an absolute path), or why there is none.
quillo_core::util::Outcome<std::filesystem::path> locate_resource_dir(const std::filesystem::path& exe);

// The line written when there is no resource folder (without "quillo: " and line end).
std::string no_resources_line(std::string_view error);

// Start-up: finds the running program's resource folder, writes the "no bundled
// resources" line when there is none, and records the outcome once in RESOURCE_DIR.
void record_resource_dir();

}  // namespace quillo_app::runtime_locations

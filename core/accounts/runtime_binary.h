#pragma once
// Finding the native programs of the providers' command-line tools (Claude, Codex)
// installed on this machine.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/util/env.h"

namespace quillo_core::accounts {

// The machine-wide places searched after the caller's own candidates.
struct SystemFolders {
  std::vector<std::filesystem::path> global_node_modules;  // global npm installs (searched for codex)
  std::vector<std::filesystem::path> bin;                   // program folders

  // /usr/local/lib/node_modules, /usr/lib/node_modules; /usr/local/bin, /usr/bin.
  static SystemFolders linux_defaults();
};

// A Linux build of a tool: the npm package suffix and the target triple of the
// native program inside it.
struct LinuxArch {
  std::string_view npm;     // "linux-x64", "linux-arm64"
  std::string_view triple;  // "x86_64-unknown-linux-musl", "aarch64-unknown-linux-musl"
};
// Both Linux builds, this machine's own first.
std::array<LinuxArch, 2> linux_arches();

// The folders of a PATH value, split at colons; empty and relative entries are
// skipped (they would resolve against the working folder).
std::vector<std::filesystem::path> path_folders(std::optional<std::string_view> path_value);

// The candidate's canonical path when it is a native executable: it canonicalises,
// is a regular file with at least one execute bit, and does not begin with "#!"
// (a script, such as a package manager's launcher). A file that cannot be opened,
// or holds fewer than two bytes, is accepted. Reads at most two bytes.
std::optional<std::filesystem::path> native_executable(const std::filesystem::path& candidate);

// An installed command-line tool: the value of `variable` when it is set (unchanged,
// untested); else the first native executable among, in order: `first_candidates`;
// for "codex" only, the native program inside each global npm install of
// @openai/codex; the home folder's .local/bin and .bun/bin; each system program
// folder; each PATH folder. Nothing found: none.
std::optional<std::filesystem::path> runtime_binary(const util::EnvVars& env, std::string_view variable,
                                                    std::string_view name,
                                                    const std::vector<std::filesystem::path>& first_candidates,
                                                    std::optional<std::string_view> path_value,
                                                    const std::optional<std::filesystem::path>& home,
                                                    const SystemFolders& system = SystemFolders::linux_defaults());

}  // namespace quillo_core::accounts

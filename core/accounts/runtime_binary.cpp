/*
 * Finds the program file of a command-line tool by trying places in a fixed order. runtime_binary
 * returns an environment override at once; otherwise it collects candidate paths, those from
 * path_folders last, and hands them one by one to native_executable until one is accepted. The
 * disk is touched only in that last step, so the list may name files that do not exist.
 */
#include "core/accounts/runtime_binary.h"

#include <sys/stat.h>

#include <string>

#include "core/util/file.h"

namespace quillo_core::accounts {

namespace fs = std::filesystem;

SystemFolders SystemFolders::linux_defaults() {
  return SystemFolders{{"/usr/local/lib/node_modules", "/usr/lib/node_modules"}, {"/usr/local/bin", "/usr/bin"}};
}

std::array<LinuxArch, 2> linux_arches() {
  constexpr LinuxArch x64{"linux-x64", "x86_64-unknown-linux-musl"};
  constexpr LinuxArch arm64{"linux-arm64", "aarch64-unknown-linux-musl"};
#if defined(__aarch64__)
  return {arm64, x64};
#else
  return {x64, arm64};
#endif
}

std::vector<fs::path> path_folders(std::optional<std::string_view> path_value) {
  std::vector<fs::path> folders;
  if (!path_value) return folders;
  // "/a::b:/c" gives /a and /c: the empty entry and the relative b are dropped.
  std::string_view rest = *path_value;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::string(entry));
    // Tested after the entry is stored, so the last one, which has no colon behind it, still
    // counts.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<fs::path> native_executable(const fs::path& candidate) {
  std::error_code ec;
  // Follows symbolic links, so the tests below and the returned path concern the file a link leads
  // to; a missing file fails here.
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return std::nullopt;
  const std::optional<struct stat> st = util::file_status(canonical);
  if (!st || !S_ISREG(st->st_mode) || (st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;

  // A file whose first two bytes cannot be read is taken as a native program.
  std::string head;
  (void)util::read_file(canonical, head, 2);
  if (head == "#!") return std::nullopt;
  return canonical;
}

std::optional<fs::path> runtime_binary(const util::EnvVars& env, std::string_view variable, std::string_view name,
                                       const std::vector<fs::path>& first_candidates,
                                       std::optional<std::string_view> path_value, const std::optional<fs::path>& home,
                                       const SystemFolders& system) {
  // No test is made here, so a wrong path comes to light only when something tries to run it.
  if (auto value = env.get(variable)) return fs::path(std::string(*value));

  std::vector<fs::path> candidates = first_candidates;
  if (name == "codex") {
    for (const fs::path& modules : system.global_node_modules) {
      // Both builds are tried in one modules folder before the next folder is looked at.
      for (const LinuxArch& arch : linux_arches()) {
        candidates.push_back(modules / "@openai/codex/node_modules/@openai" / ("codex-" + std::string(arch.npm)) /
                             "vendor" / arch.triple / "bin/codex");
      }
    }
  }
  if (home) {
    candidates.push_back(*home / ".local/bin" / name);
    candidates.push_back(*home / ".bun/bin" / name);
  }
  for (const fs::path& folder : system.bin) candidates.push_back(folder / name);
  for (const fs::path& folder : path_folders(path_value)) candidates.push_back(folder / name);

  for (const fs::path& candidate : candidates) {
    if (auto found = native_executable(candidate)) return found;
  }
  return std::nullopt;
}

}  // namespace quillo_core::accounts

#pragma once
// Where Quillo finds the external runtimes it starts: the agent host (run by bun),
// the Google runtime (run by node), the Claude and Codex command-line tools, the
// coding agent pi and its tool extension. Each locator is a pure function of a
// runtime_locations::Environment (resource folder, variables, PATH, home, system folders and,
// in developer builds, the source tree); the overloads without one use the
// process's own. Every call searches afresh.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/runtime_binary.h"
#include "core/gemini_account/control_runtime.h"
#include "core/util/env.h"
#include "core/util/outcome.h"

namespace quillo_app::runtime_locations {

using Path = std::filesystem::path;
using PathOutcome = quillo_core::util::Outcome<Path>;

// The installed application's resource folder, recorded once at start-up (a folder,
// or none when the shell cannot tell). Before it is recorded it reads as none.
class ResourceDirCell {
 public:
  // Only the first call records; it returns whether this call did.
  bool set(std::optional<Path> dir);
  std::optional<Path> get() const;

 private:
  mutable std::mutex mu_;
  bool recorded_ = false;
  std::optional<Path> dir_;
};
inline ResourceDirCell RESOURCE_DIR;

// The source tree a developer build was made from, and the working folder that
// relative lookups resolve against. Release builds have none: a lookup relative to
// the working folder would run a script from wherever Quillo was started.
struct DevTree {
  Path working_dir;
  Path app_dir;       // the desktop application's sources (app/)
  Path sidecar_dir;   // the agent host's folder (sidecar/)
  Path sidecar_main;  // sidecar/src/main.ts
  Path pi_extension;  // sidecar/pi/quillo-tools.ts
};

struct Environment {
  std::optional<Path> resource_dir;
  quillo_core::util::EnvVars vars;
  quillo_core::accounts::SystemFolders system = quillo_core::accounts::SystemFolders::linux_defaults();
  std::optional<DevTree> dev;

  // RESOURCE_DIR, the process's variables, the Linux system folders, and the source
  // tree and working folder in developer builds (QUILLO_DEV_BUILD).
  static Environment current();

  std::optional<std::string_view> var(std::string_view name) const { return vars.get(name); }
  std::optional<Path> home() const { return quillo_core::util::home_folder(vars); }
};

// The resource folder joined with `relative`, when the folder is known and that
// entry exists (links followed, any kind of entry).
std::optional<Path> staged(const Environment& env, const Path& relative);
std::optional<Path> staged(const Path& relative);

// One inventory entry: a runtime's name and its found path or error text.
struct Entry {
  std::string name;
  std::optional<Path> path;
  std::string error;
  bool found() const { return path.has_value(); }
};
using Inventory = std::vector<Entry>;

// The eight runtimes, in this order: bun, sidecar, node, gemini, claude, codex, pi,
// pi_extension. A path that must be a regular file and is not becomes
// "not found (a spawn would try {path})". Decides nothing; it is only reported.
Inventory inventory(const Environment& env);
Inventory inventory();

}  // namespace quillo_app::runtime_locations

namespace quillo_app {

inline constexpr const char* kSidecarNotFound = "agent sidecar not found: set QUILLO_SIDECAR_MAIN to sidecar/src/main.ts";
inline constexpr const char* kGeminiRuntimeUnavailable =
    "The bundled Google runtime is unavailable. Repair or update Quillo.";
inline constexpr const char* kClaudeNotInstalled = "Claude Code is not installed — install it, or set QUILLO_CLAUDE_BIN";
inline constexpr const char* kCodexNotInstalled = "Codex is not installed — install it, or set QUILLO_CODEX_BIN";
inline constexpr const char* kPiNotFound = "pi binary not found: run scripts/fetch-pi.sh, or set QUILLO_PI_BIN";
inline constexpr const char* kPiExtensionNotFound =
    "pi extension not found: set QUILLO_PI_EXT to sidecar/pi/quillo-tools.ts";

// The first of the two that is a regular file (links followed); an empty path never is.
std::optional<runtime_locations::Path> first_existing(const runtime_locations::Path& a, const runtime_locations::Path& b);

// bun: QUILLO_BUN_BIN; else the first regular file among staged bun/bun, bun in each
// PATH folder, in each system program folder, and ~/.bun/bin/bun; else the bare name
// "bun" (a spawn then searches PATH itself). Never fails.
runtime_locations::Path bun_binary(const runtime_locations::Environment& env);
runtime_locations::Path bun_binary();

// The agent host's main script: QUILLO_SIDECAR_MAIN; else staged sidecar/src/main.ts
// when its sidecar folder holds node_modules; else (developer builds) the working
// folder's or the source tree's copy, canonicalised.
runtime_locations::PathOutcome sidecar_main(const runtime_locations::Environment& env);
runtime_locations::PathOutcome sidecar_main();

// The main script's grandparent folder (the sidecar folder), or none.
std::optional<runtime_locations::Path> sidecar_root(const runtime_locations::Path& main_script);

// One file of the Google runtime: in the resource folder when it is known, else
// (developer builds) in the source tree; it must be an absolute regular file.
runtime_locations::PathOutcome gemini_runtime_file(const runtime_locations::Environment& env, const runtime_locations::Path& resource_path,
                                         const runtime_locations::Path& dev_path);
runtime_locations::PathOutcome gemini_runtime_file(const runtime_locations::Path& resource_path, const runtime_locations::Path& dev_path);

// The bun that runs the Google control script: the resource folder's own bun/bun
// when the folder is known, else bun_binary; it must be an absolute regular file.
runtime_locations::PathOutcome gemini_bun(const runtime_locations::Environment& env);
runtime_locations::PathOutcome gemini_bun();

// bun, control script, node, command-line bundle, resolved in that order; the first
// failure's text.
quillo_core::util::Outcome<quillo_core::gemini_account::ControlRuntime> gemini_control_runtime(
    const runtime_locations::Environment& env);
quillo_core::util::Outcome<quillo_core::gemini_account::ControlRuntime> gemini_control_runtime();

// The Claude command-line tool: QUILLO_CLAUDE_BIN, the staged or agent host's native
// build, then the installed-tool search.
runtime_locations::PathOutcome claude_binary(const runtime_locations::Environment& env);
runtime_locations::PathOutcome claude_binary();

// The Codex command-line tool: QUILLO_CODEX_BIN, staged codex/codex, then the
// installed-tool search.
runtime_locations::PathOutcome codex_binary(const runtime_locations::Environment& env);
runtime_locations::PathOutcome codex_binary();

// The coding agent: QUILLO_PI_BIN, else staged pi-dist/pi. PATH is never searched.
runtime_locations::PathOutcome pi_binary(const runtime_locations::Environment& env);
runtime_locations::PathOutcome pi_binary();

// The coding agent's tool extension: QUILLO_PI_EXT; else staged pi-ext/quillo-tools.ts;
// else (developer builds) the working folder's or the source tree's copy, canonicalised.
runtime_locations::PathOutcome pi_extension(const runtime_locations::Environment& env);
runtime_locations::PathOutcome pi_extension();

}  // namespace quillo_app

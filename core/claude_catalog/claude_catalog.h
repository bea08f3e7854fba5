#pragma once
// The models an Anthropic connection offers, listed by the agent host's catalog
// script (model-catalog.ts beside its main script), run once by bun with the Claude
// tool's path as its one argument. The run has a private environment (the account
// home in CLAUDE_CONFIG_DIR and the key, when given, in ANTHROPIC_API_KEY), a fresh
// temporary working folder removed on every path, a process group of its own, a
// deadline and an output cap; its one JSON answer is checked row by row.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/runtimes.h"
#include "core/pi_rpc/pi_rpc.h"
#include "core/util/child_process.h"

namespace quillo_core::claude_catalog {

using ModelInfo = pi_rpc::ModelInfo;
using accounts::AccountError;
using CatalogOutcome = accounts::AccountOutcome<std::vector<ModelInfo>>;

inline constexpr const char* kCatalogRuntime = "Claude model catalog";

inline constexpr const char* kPathsNotPinned = "model catalog requires pinned absolute runtime paths";
inline constexpr const char* kNotPrepared = "could not prepare model catalog";
inline constexpr const char* kNotStarted = "could not start model catalog runtime";
inline constexpr const char* kNoOutput = "model catalog output unavailable";
inline constexpr const char* kStoppedUnexpectedly = "model catalog runtime stopped unexpectedly";
inline constexpr const char* kTooLarge = "model catalog response exceeded its limit";
inline constexpr const char* kRunFailed = "could not load models; refresh the connection and try again";
inline constexpr const char* kTimedOut = "loading models timed out; try again";
inline constexpr const char* kInvalidResponse = "model catalog returned an invalid response";
inline constexpr const char* kEmptyOrOversized = "model catalog returned an empty or oversized list";
inline constexpr const char* kInvalidModel = "model catalog returned an invalid model";

// The most standard-output bytes a run keeps, and the size of one read.
inline constexpr std::size_t kOutputCap = 262144;
inline constexpr std::size_t kChunkBytes = 8192;

struct Limits {
  std::chrono::milliseconds deadline{20'000};  // from the start of the child and its reader
  std::chrono::milliseconds poll{10};
};

// The Failed error of the catalog runtime with `message` as its detail.
AccountError error(std::string message);

// Kills the child's process group and the child and reaps it; errors are ignored.
void terminate(util::OwnedChild& child);

// Reads the script's answer {"models": [{"id", "name", "context_window"}, ...]}: 1 to
// 512 rows, ids and names trimmed, a later row repeating an id skipped. Every
// context window must be 0.
CatalogOutcome parse_catalog(std::string_view output);

// The catalog run's command: `program script claude`, working in `cwd`, standard
// input and error the null device, output piped, in a new process group; the
// environment scrubbed with CLAUDE_CONFIG_DIR = `home`, without NODE_OPTIONS and
// BUN_OPTIONS, with the four quieting variables "1" and then the key.
util::ChildCommand catalog_command(const std::filesystem::path& program, const std::filesystem::path& script,
                                   const std::filesystem::path& claude, const std::filesystem::path& home,
                                   const std::optional<std::string>& key, const std::filesystem::path& cwd);

// One catalog run. Blocks for up to about `limits.deadline`.
CatalogOutcome claude_models(const std::filesystem::path& program, const std::filesystem::path& script,
                             const std::filesystem::path& claude, const std::filesystem::path& home,
                             const std::optional<std::string>& key, const Limits& limits = {});

}  // namespace quillo_core::claude_catalog

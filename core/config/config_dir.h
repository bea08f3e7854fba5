#pragma once
// The per-user configuration folder: the folder named by QUILLO_CONFIG_DIR, or, when
// that variable is not set, the folder .quillo in the home folder. Every call resolves
// afresh from the environment; resolving never creates the folder.
#include <filesystem>

#include "core/util/env.h"
#include "core/util/outcome.h"

namespace quillo_core::config {

inline constexpr const char* kConfigOverrideNotUtf8 = "QUILLO_CONFIG_DIR is not valid UTF-8";
inline constexpr const char* kConfigOverrideRefused = "QUILLO_CONFIG_DIR must be an absolute isolated folder path.";
inline constexpr const char* kHomeMissing = "environment variable not found";
inline constexpr const char* kHomeNotAbsolute = "HOME must be an absolute folder path.";

// Reads QUILLO_CONFIG_DIR and HOME and nothing else. A QUILLO_CONFIG_DIR that is
// present (an empty value too) but refused is an error; it never falls back to HOME.
util::Outcome<std::filesystem::path> resolve_config_dir(const util::EnvVars& env);
// The same over the process's environment.
util::Outcome<std::filesystem::path> resolve_config_dir();

}  // namespace quillo_core::config

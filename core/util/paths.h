#pragma once
#include <algorithm>
#include <filesystem>
#include <string>

#include "core/util/utf8.h"

namespace quillo_core::util {

// `path` is `folder` itself or lies below it, compared component by component
// (both already canonical, so "." and ".." play no part).
inline bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// `path` as text, with every ill-formed UTF-8 sequence replaced by U+FFFD.
inline std::string lossy_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace quillo_core::util

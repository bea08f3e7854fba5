#pragma once
#include <algorithm>
#include <filesystem>

namespace quillo_core::util {

// `path` is `folder` itself or lies below it, compared component by component
// (both already canonical, so "." and ".." play no part).
inline bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace quillo_core::util

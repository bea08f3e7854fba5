#pragma once
// Small file-system helpers for tests that check modes and leftovers.
#include <sys/stat.h>

#include <filesystem>

namespace quillo_test {

// Sets the process umask for one scope.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

// The permission bits of the entry itself (a link is not followed).
inline std::filesystem::perms mode_of(const std::filesystem::path& p) {
  return std::filesystem::symlink_status(p).permissions();
}

// How many entries anywhere below `dir` have a name beginning with ".tmp".
inline int temp_files(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    n += e.path().filename().string().starts_with(".tmp");
  }
  return n;
}

}  // namespace quillo_test

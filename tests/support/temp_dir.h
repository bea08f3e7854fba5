#pragma once
// A fresh private folder under $TMPDIR for one test, removed with everything in it.
#include <filesystem>
#include <string>
#include <string_view>

namespace quillo_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  // Writes a file (creating parent folders) and returns its path.
  std::filesystem::path write(std::string_view rel, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; fails the test (and returns "") when it cannot.
std::string read_file(const std::filesystem::path& p);

}  // namespace quillo_test

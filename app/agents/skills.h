#pragma once
// The installed skills as the block put in front of every agent prompt.
#include <filesystem>
#include <string>

namespace quillo_app {

// The skills text of the add-on catalog in `addons_root` (the folder "addons" of the
// configuration folder), or the empty text when no skill applies. The add-on catalog
// is not in this build yet, so no skill is installed.
inline std::string prompt_skills(const std::filesystem::path& addons_root) {
  (void)addons_root;
  return {};
}

}  // namespace quillo_app

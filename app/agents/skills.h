#pragma once
// The installed skills as the block put in front of every agent prompt.
#include <filesystem>
#include <string>

#include "core/addons/addons.h"

namespace quillo_app {

// The skills block of the add-on catalog in `addons_root` (the folder "addons" of the
// configuration folder), scanned afresh; the empty text when no skill is accepted.
inline std::string prompt_skills(const std::filesystem::path& addons_root) {
  return quillo_core::addons::skills_prompt(quillo_core::addons::load_catalog(addons_root).skills);
}

}  // namespace quillo_app

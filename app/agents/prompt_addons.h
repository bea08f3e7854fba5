#pragma once
// The installed add-ons as an agent prompt takes them, from one scan of the add-on
// catalog: the skills block put in front of the prompt and the extensions its runtime
// loads.
#include <filesystem>
#include <string>

#include "core/addons/addons.h"
#include "core/util/json.h"

namespace quillo_app {

struct PromptAddons {
  std::string skills;                // the skills block; empty when no skill is accepted
  quillo_core::util::json extensions;  // the accepted extensions (addons::runtime_list)
};

// The add-ons of the catalog in `addons_root` (the folder "addons" of the configuration
// folder), scanned afresh.
inline PromptAddons prompt_addons(const std::filesystem::path& addons_root) {
  const quillo_core::addons::AddonCatalog catalog = quillo_core::addons::load_catalog(addons_root);
  return {quillo_core::addons::skills_prompt(catalog.skills), quillo_core::addons::runtime_list(catalog.extensions)};
}

}  // namespace quillo_app

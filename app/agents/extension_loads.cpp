/*
 * Turns the runner's reports into typed records and those records back into JSON, dropping
 * malformed items on the way in and states of another folder on the way out.
 */
#include "app/agents/extension_loads.h"

#include <filesystem>

namespace quillo_app {

using quillo_core::util::json;
using quillo_core::util::ordered_json;

void record_extension_loads(ExtensionLoads& loads, const json& states) {
  if (!states.is_array()) return;
  for (const json& state : states) {
    if (!state.is_object()) continue;
    const auto id = state.find("id");
    const auto folder = state.find("folder");
    const auto loaded = state.find("loaded");
    if (id == state.end() || !id->is_string() || folder == state.end() || !folder->is_string() ||
        loaded == state.end() || !loaded->is_boolean()) {
      continue;
    }
    ExtensionLoad load;
    load.folder = *folder;
    load.loaded = *loaded;
    if (auto tools = state.find("tools"); tools != state.end() && tools->is_array()) {
      for (const json& tool : *tools) {
        if (tool.is_string()) load.tools.push_back(tool);
      }
    }
    if (auto error = state.find("error"); error != state.end() && error->is_string()) load.error = *error;
    if (auto loading = state.find("loading"); loading != state.end() && loading->is_boolean()) {
      // Loaded wins: an item with both members true is kept as loaded and not loading.
      load.loading = !load.loaded && loading->get<bool>();
    }
    // A later item with the same id replaces the earlier one, and ids the array does not name keep
    // their old record.
    loads[*id] = std::move(load);
  }
}

ordered_json load_json(const ExtensionLoads& loads, const quillo_core::addons::InstalledExtension& extension) {
  const auto it = loads.find(extension.id);
  // An extension now in folder ext-b is not given the state recorded for its id under ext-a.
  if (it == loads.end() || std::filesystem::path(extension.path).filename() != it->second.folder) return nullptr;
  ordered_json out = ordered_json::object();
  out["loaded"] = it->second.loaded;
  if (it->second.loaded) {
    out["tools"] = it->second.tools;
  } else if (it->second.loading) {
    out["loading"] = true;
  } else {
    out["error"] = it->second.error;
  }
  return out;
}

}  // namespace quillo_app

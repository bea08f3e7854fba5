#pragma once
// How each installed extension stands in the program's extension runner
// (app/agents/extension_runner.h): loading, loaded with its tools, or left out with
// the reason. The runner tells it as a JSON array of {"id", "folder", "loaded",
// "tools"}, {"id", "folder", "loaded": false, "loading": true} or {"id", "folder",
// "loaded": false, "error"}, and the settings screen shows it beside the catalog.
// Nothing is kept across a restart of Quillo.
#include <map>
#include <string>
#include <vector>

#include "core/addons/addons.h"
#include "core/util/json.h"

namespace quillo_app {

struct ExtensionLoad {
  std::string folder;               // the extension folder's name
  bool loaded = false;
  bool loading = false;             // not loaded yet, nor left out
  std::vector<std::string> tools;   // the names the agent sees, when loaded
  std::string error;                // why it was left out, when neither
};

using ExtensionLoads = std::map<std::string, ExtensionLoad>;  // by extension id

// Keeps the states of one such array; an item that is not such a record is passed
// over, and so is anything that is not a JSON array.
void record_extension_loads(ExtensionLoads& loads, const quillo_core::util::json& states);

// The state of `extension` as the settings screen reads it (the member "load" of the
// extension in list_addons): null when the runner has not been given this folder with
// this id, else {"loaded": true, "tools": [...]}, {"loaded": false, "loading": true} or
// {"loaded": false, "error": text}.
quillo_core::util::ordered_json load_json(const ExtensionLoads& loads,
                                          const quillo_core::addons::InstalledExtension& extension);

}  // namespace quillo_app

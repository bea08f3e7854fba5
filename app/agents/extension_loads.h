#pragma once
// How each installed extension stood when an agent runtime last loaded it for a
// prompt. Each runtime reports that in an "extensions" stream event of the prompt's
// session (data: a JSON array of {"id", "folder", "loaded", "tools"} or {"id",
// "folder", "loaded": false, "error"}); the stream relay keeps the latest state of
// each extension here, and the settings screen shows it beside the catalog. Nothing
// is kept across a restart of Quillo.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/addons/addons.h"
#include "core/util/json.h"

namespace quillo_app {

struct ExtensionLoad {
  std::string folder;               // the extension folder's name
  bool loaded = false;
  std::vector<std::string> tools;   // the names the agent sees, when loaded
  std::string error;                // why it was left out, when not
};

using ExtensionLoads = std::map<std::string, ExtensionLoad>;  // by extension id

// Keeps the states of one "extensions" event; an item that is not such a record is
// passed over, and so is data that is not a JSON array.
void record_extension_loads(ExtensionLoads& loads, std::string_view data);

// The state of `extension` as the settings screen reads it (the member "load" of the
// extension in list_addons): null when no prompt has loaded this folder with this id
// since Quillo started, else {"loaded": true, "tools": [...]} or {"loaded": false,
// "error": text}.
quillo_core::util::ordered_json load_json(const ExtensionLoads& loads,
                                          const quillo_core::addons::InstalledExtension& extension);

}  // namespace quillo_app

#pragma once
// The add-on commands of the settings screen: list_addons (the catalog of installed
// skills and extensions, each extension with how it loaded at the last prompt as its
// member "load": app/agents/extension_loads.h) and open_addons_folder (one of the two
// folders in the file manager).
#include <filesystem>
#include <string>
#include <string_view>

#include "app/bridge/call.h"
#include "app/bridge/registry.h"
#include "app/system/system_open.h"
#include "core/util/outcome.h"

namespace quillo_app {

// `addons` in the configuration folder, or the configuration folder's error text.
quillo_core::util::Outcome<std::filesystem::path> addons_root();

// Opens `addons/<kind>` of the configuration folder (created when missing) with the
// opener: `kind` must be exactly "skills" or "extensions" ("Unknown add-on folder").
// Fails with the configuration folder's or the creation's error text, the opener's
// start failure, or "Could not open the add-on folder".
quillo_core::util::Outcome<void> open_addons_folder(std::string_view kind, const OpenerSettings& settings);

void list_addons_command(Args& args, const CommandContext& context, Responder respond);
void open_addons_folder_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

#pragma once
// The add-on commands of the settings screen: list_addons (the catalog of installed
// skills and extensions, each extension with how it stands in the program's extension
// runner as its member "load": app/agents/extension_loads.h; the runner is given the
// catalog as read) and open_addons_folder (one of the two folders in the file manager).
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

// Gives the program's extension runner the accepted extensions of the catalog, which
// starts it when there is one (at the program's start: they load before any prompt).
// A configuration folder that cannot be found is left to the commands to report.
void load_installed_extensions(AgentRuntime& runtime);

void list_addons_command(Args& args, const CommandContext& context, Responder respond);
void open_addons_folder_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app

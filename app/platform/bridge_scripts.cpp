// The page side of the script bridge: the two scripts built from ui/src/bridge (see
// mainWorld.ts and isolatedWorld.ts there for what they do) and embedded at build
// time. Each script is an expression whose value is its half's install function; it is
// called here with its configuration as JSON, so no value is spliced into the code.
#include <stdexcept>

#include "app/bridge/assets.h"
#include "core/util/json.h"
#include "app/platform/shell.h"

// The script bridge's page scripts of this build (generated at build time).
const quillo_app::assets::Table& quillo_bridge_scripts();

namespace quillo_app::platform {

namespace {

std::string embedded_script(std::string_view path) {
  const assets::Entry* entry = assets::find(quillo_bridge_scripts(), path);
  std::optional<std::string> script = entry ? assets::unpack(*entry) : std::nullopt;
  if (!script) throw std::logic_error("this build has no readable bridge script " + std::string(path));
  return *script;
}

}  // namespace

std::string bridge_main_world_script(const std::string& home_dir) {
  nlohmann::json config = {{"home", home_dir}};
  return embedded_script("/main-world.js") + "(" + quillo_core::util::dump(config) + ");\n";
}

std::string bridge_isolated_world_script() {
  return embedded_script("/isolated-world.js") + "();\n";
}

}  // namespace quillo_app::platform

/*
 * Lists the installed add-ons and opens their folders, all under "addons" in the configuration
 * folder. The catalog is read from disk on each use, and its extensions are passed to the agent
 * runtime's extension runner, both by the startup load and by the list command. The list command
 * then merges the runner's view of each extension into the catalog's JSON.
 */
#include "app/commands/addons.h"

#include <system_error>

#include "app/agents/agent_runtime.h"
#include "core/addons/addons.h"
#include "core/config/config_dir.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::util::Outcome;

Outcome<fs::path> addons_root() {
  auto config_dir = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(config_dir);
  return Outcome<fs::path>::ok(*config_dir / "addons");
}

Outcome<void> open_addons_folder(std::string_view kind, const OpenerSettings& settings) {
  using quillo_core::util::ErrorKind;
  using Result = Outcome<void>;
  // Checked before kind is joined to a path, so only these two names can choose the folder that is
  // created and opened.
  if (kind != "skills" && kind != "extensions") return Result::fail({ErrorKind::Invalid, "Unknown add-on folder"});
  Outcome<fs::path> root = addons_root();
  QUILLO_TRY(root);
  const fs::path folder = *root / kind;
  std::error_code ec;
  // An existing folder is no error here; ec is set only when the folder cannot be made.
  fs::create_directories(folder, ec);
  if (ec) return Result::fail({ErrorKind::System, ec.message()});
  OpenResult opened = system_open(folder.native(), settings);
  if (opened.handed_over()) return Result::ok();
  // Only an opener that did not start has a reason to pass on; other failures get the fixed text
  // below.
  if (opened.status == OpenResult::Status::NotStarted) return Result::fail({ErrorKind::Unavailable, opened.reason});
  return Result::fail("Could not open the add-on folder");
}

void load_installed_extensions(AgentRuntime& runtime) {
  Outcome<fs::path> root = addons_root();
  if (!root) return;
  runtime.extensions().sync(quillo_core::addons::runtime_list(quillo_core::addons::load_catalog(*root).extensions));
}

void list_addons_command(Args&, const CommandContext& context, Responder respond) {
  Outcome<fs::path> root = addons_root();
  if (!root) return respond(Reply::error_text(root.error));
  const quillo_core::addons::AddonCatalog catalog = quillo_core::addons::load_catalog(*root);
  auto listed = quillo_core::addons::to_json(catalog);
  // Each extension with how it stands in the extension runner, which is given the
  // catalog as read now.
  ExtensionRunner& runner = context.services.agent_runtime->extensions();
  // Sync comes before loads, so the states read next are asked for after the runner has been given
  // this same catalog.
  runner.sync(quillo_core::addons::runtime_list(catalog.extensions));
  const ExtensionLoads loads = runner.loads();
  for (std::size_t i = 0; i < catalog.extensions.size(); ++i) {
    // Matches by position: the JSON array must keep the order of catalog.extensions, or a state
    // lands on the wrong extension.
    listed["extensions"][i]["load"] = load_json(loads, catalog.extensions[i]);
  }
  respond(Reply::value(listed));
}

void open_addons_folder_command(Args& args, const CommandContext&, Responder respond) {
  Outcome<void> opened = open_addons_folder(args.text("kind"), opener_settings());
  respond(opened ? Reply::null() : Reply::error_text(opened.error));
}

}  // namespace quillo_app

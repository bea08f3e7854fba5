#include "app/commands/addons.h"

#include <system_error>

#include "core/addons/addons.h"
#include "core/config/config_dir.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::util::Outcome;

Outcome<fs::path> addons_root() {
  auto config_dir = quillo_core::config::resolve_config_dir();
  if (!config_dir) return Outcome<fs::path>::fail(config_dir.error);
  return Outcome<fs::path>::ok(*config_dir / "addons");
}

std::optional<std::string> open_addons_folder(std::string_view kind, const OpenerSettings& settings) {
  if (kind != "skills" && kind != "extensions") return "Unknown add-on folder";
  Outcome<fs::path> root = addons_root();
  if (!root) return root.error;
  const fs::path folder = *root / kind;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  OpenResult opened = system_open(folder.native(), settings);
  if (opened.handed_over()) return std::nullopt;
  if (opened.status == OpenResult::Status::NotStarted) return opened.reason;
  return "Could not open the add-on folder";
}

void list_addons_command(Args&, const CommandContext&, Responder respond) {
  Outcome<fs::path> root = addons_root();
  if (!root) return respond(Reply::error_text(root.error));
  respond(Reply::value(quillo_core::addons::to_json(quillo_core::addons::load_catalog(*root))));
}

void open_addons_folder_command(Args& args, const CommandContext&, Responder respond) {
  std::optional<std::string> error = open_addons_folder(args.text("kind"), opener_settings());
  respond(error ? Reply::error_text(*error) : Reply::null());
}

}  // namespace quillo_app

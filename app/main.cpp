#include "app/assets.h"
#include "app/command_table.h"
#include "app/platform/shell.h"

int main(int argc, char** argv) {
  quillo_app::CommandTable commands;
  quillo_app::platform::ShellOptions options;
  options.assets = &quillo_embedded_assets();
  options.commands = &commands;
  quillo_app::platform::Shell shell(std::move(options));
  return shell.run(argc, argv);
}

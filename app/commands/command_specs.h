#pragma once
// The command table's rows: every command the page may call, with the body its
// family gives it (app/commands/command_specs.cpp).
#include <string_view>
#include <vector>

#include "app/bridge/registry.h"

namespace quillo_app {

// The 83 commands, in table order (a fresh copy each call, so a test can change bodies).
std::vector<CommandSpec> command_specs();

// Gives the row named `name` of `specs` the body `handler` (a test, or the start-up of
// an automation run, before the table is built). Throws std::invalid_argument when no
// row has that name.
void set_handler(std::vector<CommandSpec>& specs, std::string_view name, Handler handler);

}  // namespace quillo_app

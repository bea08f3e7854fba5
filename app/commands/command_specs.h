#pragma once
// The command table's rows: every command the page may call, with the body its
// family gives it (app/commands/command_specs.cpp).
#include <vector>

#include "app/bridge/registry.h"

namespace quillo_app {

// The 83 commands, in table order (a fresh copy each call, so a test can change bodies).
std::vector<CommandSpec> command_specs();

}  // namespace quillo_app

// The command manifest: every command's name, mode and arguments and every event the
// back end emits, as the JSON file the front end's adapter test checks itself against
// (ui/src/backend/commandManifest.json). The checked-in file must be what the table
// gives today; QUILLO_WRITE_MANIFEST=1 rewrites it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "app/bridge/events.h"
#include "app/bridge/registry.h"
#include "app/commands/command_specs.h"
#include "app/lifecycle/close_guard.h"
#include "app/lifecycle/menus.h"
#include "core/util/json.h"
#include "core/watcher/watcher.h"
#include "tests/support/temp_dir.h"

namespace {

using quillo_app::ArgType;
using quillo_app::Mode;
using quillo_core::util::ordered_json;

const std::filesystem::path kManifest = std::filesystem::path(QUILLO_SOURCE_DIR) / "ui/src/backend/commandManifest.json";

std::string_view kind_of(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::Bool:
      return "bool";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
    case ArgType::USize:
      return "usize";
    case ArgType::Bytes:
      return "bytes";
    case ArgType::Record:
      return "record";
    case ArgType::Json:
      return "json";
    case ArgType::TextList:
      return "texts";
  }
  return "unknown";
}

// The page sees two modes: answered inside the call, or later (the worker pool and the
// native dialogs alike).
std::string_view mode_of(Mode mode) { return mode == Mode::Sync ? "sync" : "async"; }

// One command a line, so that a change to the table is a change to its lines.
std::string manifest_text() {
  std::string text = "{\n  \"commands\": [\n";
  bool first = true;
  for (const quillo_app::CommandSpec& command : quillo_app::command_specs()) {
    ordered_json args = ordered_json::array();
    for (const quillo_app::ArgSpec& arg : command.args) {
      args.push_back({{"name", arg.key}, {"kind", kind_of(arg.type)}, {"optional", arg.optional}});
    }
    ordered_json row = {{"name", command.name}, {"mode", mode_of(command.mode)}, {"args", std::move(args)}};
    text += (first ? "    " : ",\n    ") + quillo_core::util::dump(row);
    first = false;
  }
  ordered_json events = ordered_json::array();
  for (std::string_view name : quillo_app::kEventNames) events.push_back(name);
  return text + "\n  ],\n  \"events\": " + quillo_core::util::dump(events) + "\n}\n";
}

TEST(CommandManifest, CheckedInFileMatchesTheTable) {
  const std::string text = manifest_text();
  const char* write = std::getenv("QUILLO_WRITE_MANIFEST");
  if (write != nullptr && std::string_view(write) == "1") {
    std::ofstream(kManifest, std::ios::binary | std::ios::trunc) << text;
  }
  EXPECT_EQ(quillo_test::read_file(kManifest), text) << kManifest.string()
                              << " is out of date: rerun this test with QUILLO_WRITE_MANIFEST=1 and commit the file";
}

TEST(CommandManifest, ListsEveryEventTheBackEndEmits) {
  const std::set<std::string_view> listed(std::begin(quillo_app::kEventNames), std::end(quillo_app::kEventNames));
  std::set<std::string_view> emitted = {
      quillo_app::close_guard::kBeforeCloseEvent,
      quillo_core::watcher::event_name(quillo_core::watcher::VaultEvent::Kind::Changed),
      quillo_core::watcher::event_name(quillo_core::watcher::VaultEvent::Kind::Removed),
  };
  std::vector<quillo_app::menus::Item> items = quillo_app::menus::file_items();
  for (const auto& submenu : quillo_app::menus::standard_menu()) {
    items.insert(items.end(), submenu.items.begin(), submenu.items.end());
  }
  for (const auto& item : items) {
    if (item.kind == quillo_app::menus::Kind::PageEvent) emitted.insert(item.event);
  }
  for (std::string_view name : emitted) EXPECT_TRUE(listed.count(name)) << name;
  EXPECT_EQ(listed.size(), std::size(quillo_app::kEventNames)) << "a name is listed twice";
}

}  // namespace

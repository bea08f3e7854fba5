#pragma once
// The application menus: what each item says, its shortcut and what choosing it does.
// The desktop layer (app/platform/desktop_guard.cpp) builds the menu bar and its actions from
// these tables; each action is named by its item's id.
//
// There is no application submenu on this platform's menu bars; its nearest
// equivalent here is a first submenu named after the application, ending with the
// guarded Quit item, so that Quit sits where it sits on a Mac and File keeps Close
// Window as its last item.
#include <optional>
#include <string_view>
#include <vector>

namespace quillo_app::menus {

enum class Kind {
  Quit,         // an exit request with code 0 (held by the close guard while the page is ready)
  PageEvent,    // an event to the page
  CloseWindow,  // a close request of the main window, as its close button makes
  Editing,      // an editing command of the web view
};

struct Item {
  std::string_view id;     // the action's name
  std::string_view label;  // texts ending in "…" use the single character U+2026
  // The shortcut as a GTK accelerator ("" for none). Editing items only show theirs:
  // the keys stay with the page's editor, which handles them itself.
  std::string_view accel;
  Kind kind;
  std::string_view event = {};    // PageEvent: the event's name
  std::string_view payload = {};  // PageEvent: its JSON payload
  std::string_view command = {};  // Editing: the web view's editing command
};

struct Submenu {
  std::string_view label;
  std::vector<Item> items;
};

inline constexpr std::string_view kQuitId = "quillo-quit";
inline constexpr std::string_view kFileMenu = "File";

// The menu bar as it stands before the File items are added: the application
// submenu "Quillo" ending with Quit, an empty File submenu and Edit.
std::vector<Submenu> standard_menu();
// The File items, top to bottom: New Document…, Open Document…, Import Word Document…,
// Export as Word Document…, Close Window.
std::vector<Item> file_items();

// Whether choosing the item binds its shortcut (false: the shortcut is only shown).
inline bool binds_shortcut(const Item& item) { return !item.accel.empty() && item.kind != Kind::Editing; }

}  // namespace quillo_app::menus

/*
 * Builds the menu tables afresh on each call, as plain data with no state behind them; what an
 * item does is settled by its kind and the fields that kind uses.
 */
#include "app/lifecycle/menus.h"

namespace quillo_app::menus {

// The two empty braces in the Edit items skip event and payload, so that the last text lands in
// command.
std::vector<Submenu> standard_menu() {
  return {
      {"Quillo", {{kQuitId, "Quit", "<Control>q", Kind::Quit}}},
      {kFileMenu, {}},
      {"Edit",
       {
           {"undo", "Undo", "<Control>z", Kind::Editing, {}, {}, "Undo"},
           {"redo", "Redo", "<Shift><Control>z", Kind::Editing, {}, {}, "Redo"},
           {"cut", "Cut", "<Control>x", Kind::Editing, {}, {}, "Cut"},
           {"copy", "Copy", "<Control>c", Kind::Editing, {}, {}, "Copy"},
           {"paste", "Paste", "<Control>v", Kind::Editing, {}, {}, "Paste"},
           {"select-all", "Select All", "<Control>a", Kind::Editing, {}, {}, "SelectAll"},
       }},
  };
}

// Payloads are JSON source text: "true" is a boolean, while a string such as "import-docx" needs
// its own escaped quotes.
std::vector<Item> file_items() {
  return {
      {"quillo.new-document", "New Document\u2026", "<Control>n", Kind::PageEvent, "document:action", "true"},
      {"quillo.open-document", "Open Document\u2026", "<Control>o", Kind::PageEvent, "document:action", "false"},
      {"quillo.import-word", "Import Word Document\u2026", "", Kind::PageEvent, "word:action", "\"import-docx\""},
      {"quillo.export-word", "Export as Word Document\u2026", "", Kind::PageEvent, "word:action", "\"export-docx\""},
      {"quillo.close-document", "Close Window", "<Control>w", Kind::CloseWindow},
  };
}

}  // namespace quillo_app::menus

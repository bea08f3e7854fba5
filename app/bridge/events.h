#pragma once
// Every event the back end sends to the page, by name. Each name is defined where it
// is emitted (the watcher, the menus, the close guard, the agent runs); this list is
// the one the command manifest gives the front end, and the manifest test checks that
// every name those places emit is in it.
#include <string_view>

namespace quillo_app {

inline constexpr std::string_view kEventNames[] = {
    "vault:changed",          // the watcher: a document changed on disk (payload {"id"})
    "vault:removed",          // the watcher: a document left the vault (payload {"id"})
    "quillo://before-close",  // the close guard asks the page to save before closing (payload null)
    "document:action",        // the File menu's New and Open Document items
    "word:action",            // the File menu's Word import and export items
    "agent:stream",           // the stream of an agent run
};

}  // namespace quillo_app

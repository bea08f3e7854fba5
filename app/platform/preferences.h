#pragma once
// The application preferences: a GLib key file in the user's configuration folder.
// Built apart from the rest of the desktop layer (it needs GLib but no window), so
// start-up's tests read and write it headless.
#include <filesystem>

namespace quillo_app::startup {

// The application preferences: a key file in the user's configuration folder,
// $XDG_CONFIG_HOME/quillo/preferences.ini (~/.config/quillo/preferences.ini).
std::filesystem::path preferences_file();

// Whether the web view checks spelling as the user types: the saved preference; with
// none saved yet, on, and that is saved. A saved value (on or off) is kept as it is; a
// file that cannot be read is left alone and spelling is checked.
bool spell_checking_preference(const std::filesystem::path& file);

}  // namespace quillo_app::startup

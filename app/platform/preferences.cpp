/*
 * Resolves where the preferences live and reads the spell-checking switch from there, writing the
 * default back when the file or the key is missing; failures are reported through diag and end in
 * true.
 */
#include "app/platform/preferences.h"

#include <glib.h>

#include <string>

#include "core/util/diag.h"

namespace quillo_app::startup {

namespace {

using quillo_core::util::diag;

constexpr const char* kPreferencesGroup = "app.quillo.desktop";
constexpr const char* kSpellCheckingKey = "WebContinuousSpellCheckingEnabled";

}  // namespace

std::filesystem::path preferences_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "quillo" / "preferences.ini";
}

bool spell_checking_preference(const std::filesystem::path& file) {
  g_autoptr(GKeyFile) prefs = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  // Saving rewrites the whole file, so comments and translations must be loaded to survive it.
  const int flags = G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS;
  if (g_key_file_load_from_file(prefs, file.c_str(), static_cast<GKeyFileFlags>(flags), &error)) {
    if (g_key_file_has_key(prefs, kPreferencesGroup, kSpellCheckingKey, nullptr)) {
      gboolean on = g_key_file_get_boolean(prefs, kPreferencesGroup, kSpellCheckingKey, &error);
      // FALSE is also what a failed parse returns, so only `error` tells a saved "false" from a
      // value such as "maybe".
      if (!error) return on;
      diag(file.string() + ": " + error->message + "; spelling is checked");
      return true;
    }
  } else if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    diag("cannot read " + file.string() + " (" + error->message + "); spelling is checked");
    return true;
  }
  // After a missing file `error` still holds NOENT; the save needs it empty, and a failed mkdir,
  // which sets no GError, would otherwise report that old message.
  g_clear_error(&error);
  g_key_file_set_boolean(prefs, kPreferencesGroup, kSpellCheckingKey, TRUE);
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0 ||
      !g_key_file_save_to_file(prefs, file.c_str(), &error)) {
    diag("cannot save " + file.string() + (error ? std::string(" (") + error->message + ")" : std::string()));
  }
  return true;
}

}  // namespace quillo_app::startup

/*
 * Shows a native open or save dialog and hands the chosen path to a callback. The call that shows
 * the dialog returns at once; the result comes later, from the response signal in the main loop.
 * Until then the dialog's own reference keeps it alive, and the signal connection owns the
 * callback, so the response handler has to release the dialog.
 */
#include "app/platform/file_dialogs_gtk.h"

#include <gtk/gtk.h>

#include <exception>
#include <string>
#include <utility>

#include "core/util/diag.h"

namespace quillo_app::platform {

namespace {

struct Pending {
  FileDialogs::Answer answer;
};

// "docx" as the glob "*.[dD][oO][cC][xX]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Characters without case stay as they are: "mp3" gives "*.[mM][pP]3".
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

// Every response but accept answers with an empty optional, as does an accept for which GTK has no
// local filename.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  // Moved out first, because `pending` must not be touched after the unref.
  FileDialogs::Answer answer = std::move(pending->answer);
  g_object_unref(dialog);  // frees `pending` too
  if (!answer) return;
  // An exception must not unwind through GTK's C signal code, so it ends here as a diagnostic
  // line.
  try {
    answer(std::move(chosen));
  } catch (const std::exception& e) {
    quillo_core::util::diag(std::string("a file dialog's answer failed: ") + e.what());
  } catch (...) {
    quillo_core::util::diag("a file dialog's answer failed");
  }
}

}  // namespace

void GtkFileDialogs::show(FileDialogRequest request, Answer answer) {
  const bool save = request.kind == FileDialogRequest::Kind::Save;
  // Stays null without a GTK application or an active window; the dialog then opens without a
  // parent.
  GtkWindow* parent = nullptr;
  GApplication* application = g_application_get_default();
  if (application && GTK_IS_APPLICATION(application)) {
    parent = gtk_application_get_active_window(GTK_APPLICATION(application));
  }

  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), parent,
                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);

  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_label.c_str());
  for (const auto& extension : request.filter_extensions) {
    gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
  }
  // The chooser takes over the filter's floating reference, so no unref follows.
  gtk_file_chooser_add_filter(chooser, filter);

  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }

  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect_data(
      native, "response", G_CALLBACK(on_response), new Pending{std::move(answer)},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  // The reference from gtk_file_chooser_native_new is kept on return; on_response drops it.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace quillo_app::platform

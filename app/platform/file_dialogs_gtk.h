#pragma once
// The native file dialogs of the desktop: GtkFileChooserNative (the desktop portal
// where one is in use, GTK's own chooser otherwise), modal over the application's
// active window, answered from its response signal.
#include "app/documents/file_dialogs.h"

namespace quillo_app::platform {

class GtkFileDialogs final : public FileDialogs {
 public:
  // One filter with the request's extensions (matched without regard to case); save
  // dialogs ask before an existing file is chosen. From the main thread.
  void show(FileDialogRequest request, Answer answer) override;
};

}  // namespace quillo_app::platform

#pragma once
// The native file dialogs as the commands see them: one open or save dialog at a
// time per call, shown from the main thread and answered later from the main loop.
// The desktop layer supplies the real dialogs (app/platform/file_dialogs_gtk.h);
// tests plug in a fake.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo_app {

struct FileDialogRequest {
  enum class Kind {
    Open,  // open one existing file
    Save,  // save one file: the toolkit asks before a chosen file is replaced
  };
  Kind kind = Kind::Open;
  std::string title;
  std::string filter_label;                 // the one file filter's name
  std::vector<std::string> filter_extensions;  // without the dot, e.g. "docx"
  std::string proposed_name;                // Save: the file name offered; empty for none
  std::filesystem::path folder;             // the folder the dialog opens in; empty: the toolkit's choice
};

class FileDialogs {
 public:
  // The chosen file's path, or nothing when the dialog was cancelled or closed.
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;

  virtual ~FileDialogs() = default;
  // Shows the dialog and returns at once (never a nested main loop). `answer` runs
  // once, on the main thread, when the user has chosen. Call from the main thread.
  virtual void show(FileDialogRequest request, Answer answer) = 0;
};

// Runs the file work that follows a dialog off the main thread (a thread of its own,
// so the window stays responsive while a large file is read or written); inline when
// no thread can be started. `work` must not throw.
void after_dialog(std::function<void()> work);

}  // namespace quillo_app

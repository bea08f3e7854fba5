#pragma once
// Handing a link, a file or a folder to the desktop's default application through
// the opener program (xdg-open). Used for https links, the add-on folders and the
// Orvane sign-in page.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillo_app {

struct OpenerSettings {
  // An absolute path: the program is started as named, never searched on PATH.
  std::filesystem::path program = "/usr/bin/xdg-open";
  // How long a caller waits for the opener to end. Some openers only end when the
  // application they started ends; past this wait the caller is answered and the
  // opener is reaped in the background.
  std::chrono::milliseconds wait{5000};
};

// The process-wide opener setting (thread-safe).
OpenerSettings opener_settings();
void set_opener_settings(OpenerSettings settings);

struct OpenResult {
  enum class Status {
    Opened,       // the opener ended with success
    StillRunning, // the opener was still running when the wait ended
    NotStarted,   // the opener could not be started (or the target was refused); see reason
    Failed,       // the opener ended with a failure status or by a signal
  };
  Status status = Status::NotStarted;
  std::string reason;  // NotStarted: the system's error text

  // The opener took the target (it ended well, or is still at work).
  bool handed_over() const { return status == Status::Opened || status == Status::StillRunning; }
};

// Runs the opener with `target` as its only argument and standard input, output and
// error on /dev/null, and waits for it at most `settings.wait`. The target must not
// be empty, begin with "-" (it would be read as an option) or hold a NUL byte; such
// a target is refused without starting anything.
OpenResult system_open(std::string_view target, const OpenerSettings& settings);
OpenResult system_open(std::string_view target);

}  // namespace quillo_app

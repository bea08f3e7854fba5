#pragma once
// Test builds only: file dialogs answered from a script, so that tests of the real
// program can pick and save files. QUILLO_AUTOMATION_DIALOGS names a file with one
// answer per dialog, in the order the dialogs are shown: a path, or an empty line for a
// cancel. A dialog with no answer left is a cancel. Included by main.cpp only where
// QUILLO_AUTOMATION_BUILD is defined, so release builds never contain it.
#ifndef QUILLO_AUTOMATION_BUILD
#error "scripted file dialogs exist in automation builds only"
#endif

#include <glib.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/documents/file_dialogs.h"
#include "core/util/diag.h"

namespace quillo_app::platform {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  explicit ScriptedFileDialogs(std::deque<std::string> answers) : answers_(std::move(answers)) {}

  // The scripted dialogs named by QUILLO_AUTOMATION_DIALOGS; null when it is unset.
  static std::shared_ptr<FileDialogs> from_environment() {
    const char* file = std::getenv("QUILLO_AUTOMATION_DIALOGS");
    if (file == nullptr || *file == '\0') return nullptr;
    std::deque<std::string> answers;
    std::ifstream in(file);
    if (!in) quillo_core::util::diag(std::string("cannot read the scripted dialog answers in ") + file);
    for (std::string line; std::getline(in, line);) answers.push_back(line);
    quillo_core::util::diag("automation mode: file dialogs are answered from " + std::string(file));
    return std::make_shared<ScriptedFileDialogs>(std::move(answers));
  }

  void show(FileDialogRequest request, Answer answer) override {
    std::optional<std::filesystem::path> chosen;
    {
      std::lock_guard lock(mutex_);
      if (answers_.empty()) {
        quillo_core::util::diag("scripted dialog \"" + request.title + "\" has no answer left: cancelled");
      } else {
        if (!answers_.front().empty()) chosen = answers_.front();
        answers_.pop_front();
      }
    }
    // Answered from the main loop, as a real dialog is, never inside this call.
    auto* task = new Task{std::move(answer), std::move(chosen)};
    g_idle_add_full(G_PRIORITY_DEFAULT, run, task, [](gpointer data) { delete static_cast<Task*>(data); });
  }

 private:
  struct Task {
    Answer answer;
    std::optional<std::filesystem::path> chosen;
  };

  static gboolean run(gpointer data) {
    auto* task = static_cast<Task*>(data);
    task->answer(std::move(task->chosen));
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<std::string> answers_;
};

}  // namespace quillo_app::platform

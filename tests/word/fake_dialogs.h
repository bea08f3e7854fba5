#pragma once
// File dialogs for command tests: each show() is recorded and answered at once with
// the path the test chose for the user (nothing: cancelled).
#include <filesystem>
#include <optional>
#include <vector>

#include "app/documents/file_dialogs.h"

namespace word_test {

struct FakeDialogs : quillo_app::FileDialogs {
  void show(quillo_app::FileDialogRequest request, Answer answer) override {
    shown.push_back(std::move(request));
    answer(choice);
  }

  std::optional<std::filesystem::path> choice;
  std::vector<quillo_app::FileDialogRequest> shown;
};

}  // namespace word_test

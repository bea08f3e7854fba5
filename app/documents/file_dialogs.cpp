#include "app/documents/file_dialogs.h"

#include <system_error>
#include <thread>
#include <utility>

namespace quillo_app {

void after_dialog(std::function<void()> work) {
  auto guarded = [work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // The work answers its own call; one that could not is answered by its
      // responder's drop.
    }
  };
  try {
    std::thread(guarded).detach();
  } catch (const std::system_error&) {
    guarded();
  }
}

}  // namespace quillo_app

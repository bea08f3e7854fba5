#pragma once
// Pieces of start-up that need no window (app/main.cpp runs them in order); the
// preferences file is app/platform/preferences.h.
#include <cstddef>
#include <functional>

namespace quillo_app::startup {

// The stack of the thread that builds the application configuration.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

enum class ThreadOutcome {
  Finished,  // the work returned
  NoThread,  // the thread could not be created
  Failed,    // the work threw
};

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for it.
ThreadOutcome run_on_own_stack(const std::function<void()>& work, std::size_t stack_size = kContextStackSize);

// Whether this run lets a WebDriver session drive the window: QUILLO_AUTOMATION is "1".
// Only builds made for tests ask.
bool automation_requested();

}  // namespace quillo_app::startup

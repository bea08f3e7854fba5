#pragma once
// Pieces of start-up that need no window (app/main.cpp runs them in order); the
// preferences file is app/platform/preferences.h.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/util/env.h"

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
bool automation_requested(const quillo_core::util::EnvVars& env);

// Where the automation mode sends every provider's API-key check in place of the
// provider's public address, so a test can answer it from a fake provider:
// QUILLO_AUTOMATION_KEY_CHECK_ORIGIN when the run is in the automation mode and the
// value is a loopback origin "http://127.0.0.1:PORT". None otherwise: a normal start
// ignores the variable, and an automation run ignores any other address.
inline constexpr const char* kAutomationKeyCheckOrigin = "QUILLO_AUTOMATION_KEY_CHECK_ORIGIN";
std::optional<std::string> automation_key_check_origin(const quillo_core::util::EnvVars& env);

}  // namespace quillo_app::startup

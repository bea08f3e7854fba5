#pragma once
// Pieces of start-up that need no window (app/main.cpp runs them in order); the
// preferences file is app/platform/preferences.h.
#include <cstddef>
#include <filesystem>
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

// How the web view draws. With no GPU the engine's GL is a software renderer, which
// turns every new kind of drawing into machine code of its own before it draws it (the
// first frames that show something new wait hundreds of milliseconds, seconds when
// several come at once) and composites every frame of a running animation on the
// processor's cores. Drawing the page without the engine's compositing (the processor
// paints it as before the engine had layers) skips both. It is asked for (kNoCompositing
// set to "1") when the machine has no GPU render node in `dri` and the variable is not
// set already, so a choice made in the environment stands.
inline constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
bool draw_without_compositing(const quillo_core::util::EnvVars& env, const std::filesystem::path& dri = "/dev/dri");

}  // namespace quillo_app::startup

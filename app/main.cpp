// Quillo's entry: start-up in order, the event loop on the main thread, and the exit.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/agents/agent_processes.h"
#include "app/agents/live_agent_processes.h"
#include "app/bridge/assets.h"
#include "app/bridge/registry.h"
#include "app/bridge/services.h"
#include "app/commands/addons.h"
#include "app/commands/command_specs.h"
#include "app/lifecycle/close_guard.h"
#include "app/lifecycle/launch_report.h"
#include "app/lifecycle/resource_dir.h"
#include "app/lifecycle/run_events.h"
#include "app/lifecycle/startup.h"
#include "app/orvane/orvane_state.h"
#include "app/platform/desktop_guard.h"
#include "app/platform/file_dialogs_gtk.h"
#include "app/platform/preferences.h"
#include "app/platform/secret_service.h"
#include "app/platform/shell.h"
#include "app/platform/shell_handle.h"
#include "core/util/diag.h"
#include "core/util/parallel.h"
#ifdef QUILLO_AUTOMATION_BUILD
#include "app/commands/keys.h"
#include "app/commands/website_fetch.h"
#include "app/lifecycle/loopback_fetch_host.h"
#include "app/platform/scripted_file_dialogs.h"
#include "app/system/system_open.h"
#endif

namespace {

using namespace quillo_app;
using quillo_core::util::diag;

// What each worker thread's allocator heap is grown by at start: about what a vault of
// 10,000 documents (50 MB) takes of each of eight cores while its index is built.
constexpr std::size_t kWorkerHeapBytes = std::size_t{32} << 20;

// Ends the process once its output is out, without running static destructors or
// waiting for threads: a worker or relay thread still running cannot abort the exit.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// The application configuration: the embedded front end, checked to hold its page.
platform::ShellOptions build_configuration() {
  platform::ShellOptions options;
  options.assets = &quillo_embedded_assets();
  const assets::Entry* page = assets::find(*options.assets, "/index.html");
  if (!page || !assets::unpack(*page)) throw std::runtime_error("the embedded front end has no readable index.html");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a child that has gone gives EPIPE instead of ending Quillo.
  ::signal(SIGPIPE, SIG_IGN);

  // 0. The process's secret store, the desktop session's Secret Service, installed
  //    before any thread starts.
  quillo_core::secrets::install(std::make_unique<platform::SecretServiceBackend>());
  //    On a machine without a GPU the web view draws without the engine's compositing
  //    (set in the environment the engine reads, also before any thread starts).
  if (startup::draw_without_compositing(quillo_core::util::EnvVars::current())) ::setenv(startup::kNoCompositing, "1", 0);

  // 1. Spell checking as the user types: the saved preference, on when there is none.
  const bool spell_checking = startup::spell_checking_preference(startup::preferences_file());

  // 2. The shared state, the seams of the close guard and of the agent runtime, and
  //    the command table.
  auto orvane = std::make_shared<orvane_auth::OrvaneState>(quillo_core::util::EnvVars::current(),
                                                            orvane_auth::application_factories());
  std::shared_ptr<AgentProcesses> agents = std::make_shared<LiveAgentProcesses>();
  auto close_guard = std::make_shared<close_guard::Guard>();
  platform::GuardedDesktop hooks(*close_guard);  // the menus and terminate requests
  AgentRuntimeHandle agent_runtime = new_agent_runtime();
  RunEvents run_events(agent_runtime, *agents, *close_guard);
  auto app = std::make_shared<platform::ShellHandle>(run_events);
  std::shared_ptr<FileDialogs> dialogs = std::make_shared<platform::GtkFileDialogs>();
  std::vector<CommandSpec> specs = command_specs();
#ifdef QUILLO_AUTOMATION_BUILD
  // Tests of the real program answer the file dialogs from a script.
  if (startup::automation_requested()) {
    if (auto scripted = platform::ScriptedFileDialogs::from_environment()) dialogs = std::move(scripted);
    // ... and open links and the sign-in page with a program of their own.
    if (const char* opener = std::getenv("QUILLO_AUTOMATION_OPENER")) {
      if (opener[0] == '/') {
        OpenerSettings settings = opener_settings();
        settings.program = opener;
        set_opener_settings(settings);
        diag(std::string("automation mode: links open with ") + opener);
      } else {
        diag("automation mode: QUILLO_AUTOMATION_OPENER is not an absolute path; ignored");
      }
    }
    // ... and answer the API-key checks from a fake provider on this machine.
    const auto env = quillo_core::util::EnvVars::current();
    if (auto origin = startup::automation_key_check_origin(env)) {
      set_handler(specs, "set_api_key", set_api_key_checked_at(quillo_core::verify::Origins{*origin, *origin, *origin}));
      diag("automation mode: API keys are checked at " + *origin);
    } else if (env.get(startup::kAutomationKeyCheckOrigin)) {
      diag(std::string("automation mode: ") + startup::kAutomationKeyCheckOrigin +
           " is not an http://127.0.0.1:PORT origin; ignored");
    }
    // ... and let the website fetches reach one test server on this machine by name.
    if (auto host = loopback_fetch_host(env, true)) {
      const FetchNetwork network = [host = *host] {
        return loopback_fetch_env(host, quillo_core::website_fetch::NetEnv::production());
      };
      set_handler(specs, "website_fetch", website_fetch_through(network));
      set_handler(specs, "website_asset_fetch", website_asset_fetch_through(network));
      diag("automation mode: " + host->name + " is fetched from 127.0.0.1:" + std::to_string(host->port));
    }
  }
#endif
  CommandTable commands =
      make_command_table(std::move(specs), Services{orvane, app, agents, close_guard, std::move(dialogs), agent_runtime});

  // 3-4. The application configuration, built on a thread with an 8 MiB stack.
  platform::ShellOptions options;
  switch (startup::run_on_own_stack([&] { options = build_configuration(); })) {
    case startup::ThreadOutcome::Finished:
      break;
    case startup::ThreadOutcome::NoThread:
      diag("unable to create thread with 8MiB stack");
      finish(101);
    case startup::ThreadOutcome::Failed:
      diag("the generated application context panicked during creation");
      finish(101);
  }
  options.commands = &commands;
  options.spell_checking = spell_checking;
#ifdef QUILLO_AUTOMATION_BUILD
  if (startup::automation_requested()) {
    options.automation = true;
    diag("automation mode: a WebDriver session may drive this window");
  }
#endif
  options.on_close_request = [&](platform::Shell&) { return close_guard->guard_close(*app); };
  // A new page, or none, no longer listens for the before-close event: it arms the
  // guard again once it does.
  options.on_page_reset = [&](platform::Shell&) { close_guard->page_reset(); };
  options.on_window = [&](platform::Shell& shell) {
    // 8-9. The menus: the guarded Quit item, the File items and the menu handler.
    hooks.install_menus(shell, *app);
    //     Closes and quits wait for the keys typed before them to reach the page.
    hooks.install_key_order(shell);
    // 10. Terminate requests through the close guard.
    if (auto installed = hooks.install_terminate_hook(shell, *app); !installed) {
      diag("Quit is NOT routed through the close guard (" + installed.error + ")");
    }
  };

  // 5. The shell.
  std::unique_ptr<platform::Shell> shell;
  try {
    shell = std::make_unique<platform::Shell>(std::move(options));
  } catch (const std::exception& e) {
    diag(std::string("error while building quillo: ") + e.what());
    finish(101);
  }
  app->attach(*shell);

  // 6. The installed resource folder, once.
  runtime_locations::record_resource_dir();

  // 7. The runtime inventory: one summary line, and runtime.json in the configuration
  //    folder when that resolves.
  runtime_locations::report_at_launch();

  //    The user's extensions start loading in the extension runner, ready for the
  //    first prompt.
  load_installed_extensions(*agent_runtime);

  // The threads that build a vault's listing and index on every core, started while the
  // window and its page load, each with an allocator heap already grown for a large
  // vault, so that the first vault open of the program is as quick as the later ones.
  quillo_core::util::start_workers(kWorkerHeapBytes);

  // 11. The event loop, until the application ends (steps 8-10 run once the window
  //     exists, before the page loads).
  int status = 1;
  try {
    status = shell->run(argc, argv);
  } catch (const std::exception& e) {
    diag(std::string("the event loop failed: ") + e.what());
  } catch (...) {
    diag("the event loop failed");
  }

  // The exit: the agent processes are stopped on every way out of the loop.
  run_events.exited();
  finish(status);
}

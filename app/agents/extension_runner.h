#pragma once
// The program's extension runner: the agent host's script sidecar/src/extension-service.ts,
// run by bun for the program's whole run, in which the user's extensions load and run
// for both agent runtimes. The agent host's Claude and Codex turns and the coding
// agent's tool extension reach it at its socket (QUILLO_EXTENSION_SOCKET, from
// extension_socket), so an extension is loading before the prompts that use it and
// what loaded, failed or ran out of time holds across requests.
//
// It starts once the catalog holds an accepted extension (at the program's start, or
// the first time the program reads the catalog with one), and is given the accepted
// list each time the program reads the catalog (every prompt, every listing of the
// settings screen); it tells how each extension stands whenever that changes, which the
// settings screen shows. A runner that ended is started again at the next reading.
//
// It runs in a process group of its own, without the provider credential variables;
// it ends when its standard input closes (also when the program is killed), and
// `stop` kills its group. Threads: one reader of its states and one writer of the
// lists; only the latest list waits for the writer, so no caller ever waits for the
// runner.
#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/agents/extension_loads.h"
#include "core/util/child_process.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_app {

// The runner's socket for the configuration folder `config_dir`: "extensions-{pid}.sock"
// in its private `run` folder (created with mode 0700), pid being the program's.
quillo_core::util::Outcome<std::filesystem::path> extension_socket(const std::filesystem::path& config_dir);

class ExtensionRunner {
 public:
  ExtensionRunner() = default;
  ExtensionRunner(const ExtensionRunner&) = delete;
  ExtensionRunner& operator=(const ExtensionRunner&) = delete;
  ~ExtensionRunner() { stop(); }

  // Gives the runner `listed` (the accepted extensions, addons::runtime_list), starting
  // it when it does not run and `listed` is not empty. Never waits for the runner; a
  // start that fails is logged, and its extensions show no state.
  void sync(const quillo_core::util::json& listed);

  // How each extension stands as the runner last told; one it was given and has not
  // told about yet is loading. Empty while no runner runs.
  ExtensionLoads loads();

  // The running runner's process id, 0 when none runs.
  pid_t pid();

  // Kills the runner's process group, reaps it and ends its threads.
  void stop();

 private:
  struct Running;
  // Starts a runner's process loading `listed`; null (and logged) when it cannot start.
  // Not under mu_.
  std::shared_ptr<Running> spawn(const quillo_core::util::json& listed);
  // Starts the threads that give `started` its lists and read its states, once it is the
  // running one; false (and logged) when they cannot start.
  bool run(const std::shared_ptr<Running>& started);
  // Records `listed` as what the runner was last given. Under mu_.
  void given(const quillo_core::util::json& listed);

  std::mutex mu_;  // guards running_ and loads_
  std::shared_ptr<Running> running_;
  ExtensionLoads loads_;
};

}  // namespace quillo_app

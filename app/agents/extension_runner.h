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
// `stop` kills its group. Each runner listens at a socket of its own; the program's
// socket (extension_socket) is a link to the kept runner's, so a runner that ends or
// is replaced never takes the kept one's socket with it.
//
// Threads: a keeper, which alone starts, ends and replaces runners, so the readings
// of the catalog (on the window's thread too) only hand it the latest list; and for
// each runner a reader of its states and a writer of the lists, for which only the
// latest list waits. No caller of `sync` ever waits for a runner.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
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

// The program's socket of the extension runner for the configuration folder
// `config_dir`: "extensions-{pid}.sock" in its private `run` folder (created with mode
// 0700), pid being the program's; a link to the kept runner's own socket beside it.
quillo_core::util::Outcome<std::filesystem::path> extension_socket(const std::filesystem::path& config_dir);

class ExtensionRunner {
 public:
  ExtensionRunner() = default;
  ExtensionRunner(const ExtensionRunner&) = delete;
  ExtensionRunner& operator=(const ExtensionRunner&) = delete;
  ~ExtensionRunner() { stop(); }

  // Gives the runner `listed` (the accepted extensions, addons::runtime_list): the
  // keeper passes it on to the running runner at once, or starts one when none runs
  // and `listed` is not empty. Returns at once; a start that fails is logged, and its
  // extensions show no state. An extension new to the runner, or whose files changed
  // since it was last given, is loading from now.
  void sync(const quillo_core::util::json& listed);

  // How each extension stands as the runner last told; one it was given and has not
  // told about since is loading. Empty while no runner runs.
  ExtensionLoads loads();

  // The running runner's process id, 0 when none runs.
  pid_t pid();

  // Ends the keeper, kills the runner's process group, reaps it and ends its threads.
  void stop();

 private:
  struct Running;
  // The keeper's loop: ends a runner that ended, starts one when the list wants it,
  // and passes the latest list on.
  void keep();
  // Starts a runner's process loading `listed`; null (and logged) when it cannot start.
  // Not under mu_.
  std::shared_ptr<Running> spawn(const quillo_core::util::json& listed);
  // Starts the threads that give `started` its lists and read its states, once it is the
  // running one; false (and logged) when they cannot start.
  bool run(const std::shared_ptr<Running>& started);
  // Records `listed`, with the fingerprints of its folders (`prints`), as what the runner
  // was last given. Under mu_.
  void given(const quillo_core::util::json& listed, const std::map<std::string, std::string>& prints);

  std::mutex mu_;  // guards everything below
  std::condition_variable wake_;  // the keeper's
  std::thread keeper_;
  bool keeper_stopping_ = false;
  bool asked_ = false;                // a list waits for the keeper
  quillo_core::util::json wanted_;    // the latest list
  std::shared_ptr<Running> running_;
  std::uint64_t started_ = 0;         // runners started, for their sockets' names
  ExtensionLoads loads_;
  std::map<std::string, std::string> prints_;  // by extension id, its folder as last given
  // The number of the latest list that set an extension loading: states the runner
  // told before it took that list are out of date.
  std::uint64_t list_number_ = 0;
};

}  // namespace quillo_app

#include "app/agents/extension_runner.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "app/agents/config_folder.h"
#include "app/agents/runtime_locations.h"
#include "core/config/config_dir.h"
#include "core/sidecar/sidecar.h"
#include "core/util/diag.h"
#include "core/util/paths.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::util::json;
using quillo_core::util::Outcome;

namespace {

constexpr const char* kScript = "extension-service.ts";  // beside the agent host's main script
// The longest line of states read: 64 extensions with their tools' names, and room.
constexpr std::size_t kMaxStatesLine = 4 * 1024 * 1024;
// How long a list may wait for the runner to take it before it is given up (the next
// reading of the catalog sends the list again).
constexpr std::chrono::milliseconds kWriteLimit{10000};

}  // namespace

Outcome<fs::path> extension_socket(const fs::path& config_dir) {
  auto run = private_dir(config_dir / "run");
  QUILLO_TRY(run);
  return Outcome<fs::path>::ok(*run / ("extensions-" + std::to_string(::getpid()) + ".sock"));
}

struct ExtensionRunner::Running {
  Running(quillo_core::util::SpawnedChild spawned, fs::path socket_path)
      : child(std::move(spawned.child)),
        in(std::move(spawned.in)),
        out(std::move(spawned.out)),
        socket(std::move(socket_path)) {}

  quillo_core::util::OwnedChild child;  // touched only under the runner's lock, or once taken out
  quillo_core::util::UniqueFd in;       // written by the writer only
  quillo_core::util::UniqueFd out;      // read by the reader only
  fs::path socket;                      // where it listens
  std::thread reader, writer;

  std::atomic<bool> silent = false;  // its output ended: it ended, or is ending

  std::mutex mu;  // guards pending and stopping
  std::condition_variable wake;
  std::optional<std::string> pending;  // the latest list, not written yet
  bool stopping = false;

  // Ends it: the writer is told, the group killed and reaped, both threads joined.
  void end() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    wake.notify_all();
    child.terminate();
    if (writer.joinable()) writer.join();
    if (reader.joinable()) reader.join();
    std::error_code ignored;
    fs::remove(socket, ignored);
  }
};

namespace {

// The runner's line of one list.
std::string list_line(const json& listed) { return json{{"extensions", listed}}.dump() + "\n"; }

}  // namespace

void ExtensionRunner::sync(const json& listed) {
  std::shared_ptr<Running> ended;
  {
    std::lock_guard lock(mu_);
    if (running_ && (running_->silent || !running_->child.alive())) ended = std::move(running_);
    if (!running_) loads_.clear();
  }
  if (ended) ended->end();

  // A runner that runs takes the list; otherwise one is started, outside the lock, and
  // kept unless another reading started one meanwhile (which then takes the list).
  std::shared_ptr<Running> started;
  bool running = false;
  {
    std::lock_guard lock(mu_);
    running = running_ != nullptr;
  }
  if (!running) {
    if (listed.empty() || !(started = spawn(listed))) return;
  }
  std::shared_ptr<Running> extra;
  {
    std::lock_guard lock(mu_);
    if (!running_) {
      running_ = started;
    } else {
      extra = std::move(started);
      {
        std::lock_guard pending(running_->mu);
        running_->pending = list_line(listed);
      }
      running_->wake.notify_all();
    }
    given(listed);
  }
  if (extra) extra->end();
  if (started && !run(started)) {
    {
      std::lock_guard lock(mu_);
      if (running_ == started) {
        running_.reset();
        loads_.clear();
      }
    }
    started->end();
  }
}

void ExtensionRunner::given(const json& listed) {
  // The listed extensions are the runner's from now: those it has not told about yet
  // are loading, those no longer listed are gone.
  ExtensionLoads given;
  for (const json& item : listed) {
    if (!item.is_object() || !item.value("id", json()).is_string()) continue;
    const std::string id = item["id"];
    const std::string folder = item.value("folder", "");
    auto known = loads_.find(id);
    given[id] = known != loads_.end() && known->second.folder == folder ? std::move(known->second)
                                                                         : ExtensionLoad{folder, false, true, {}, ""};
  }
  loads_ = std::move(given);
}

std::shared_ptr<ExtensionRunner::Running> ExtensionRunner::spawn(const json& listed) {
  auto config_dir = quillo_core::config::resolve_config_dir();
  auto main_script = sidecar_main();
  auto socket = config_dir ? extension_socket(*config_dir) : Outcome<fs::path>::fail(config_dir.error);
  if (!config_dir || !main_script || !socket) {
    quillo_core::util::diag("extension runner: not started: " +
                            (!config_dir ? config_dir.error : !main_script ? main_script.error : socket.error));
    return nullptr;
  }
  using quillo_core::util::lossy_text;
  quillo_core::util::ChildCommand command;
  command.program = bun_binary();
  command.args = {"run", lossy_text(main_script->parent_path() / kScript)};
  command.removed.assign(quillo_core::sidecar::kCredentialVariables.begin(),
                         quillo_core::sidecar::kCredentialVariables.end());
  command.added = {{"QUILLO_EXTENSIONS_DIR", lossy_text(*config_dir / "addons" / "extensions")},
                   {"QUILLO_EXTENSIONS", listed.dump()},
                   {"QUILLO_EXTENSION_SOCKET", lossy_text(*socket)}};
  command.cwd = sidecar_root(*main_script);
  command.new_group = true;
  command.in = quillo_core::util::Stdio::Pipe;
  command.out = quillo_core::util::Stdio::Pipe;
  std::shared_ptr<Running> started;
  try {
    started = std::make_shared<Running>(quillo_core::util::spawn_child(command), *socket);
  } catch (const std::system_error& e) {
    quillo_core::util::diag(std::string("extension runner: could not start: ") + e.what());
    return nullptr;
  }

  return started;
}

bool ExtensionRunner::run(const std::shared_ptr<Running>& started) {
  Running& running = *started;
  // Under its lock, so that an end meanwhile finds both threads or neither.
  std::lock_guard starting(running.mu);
  if (running.stopping) return false;
  try {
    running.writer = std::thread([&running] {
      for (;;) {
        std::string line;
        {
          std::unique_lock lock(running.mu);
          running.wake.wait(lock, [&] { return running.stopping || running.pending; });
          if (running.stopping) return;
          line = std::move(*running.pending);
          running.pending.reset();
        }
        try {
          quillo_core::util::write_within(running.in.get(), line, kWriteLimit);
        } catch (const std::system_error&) {
          // A runner that ended or does not read: the next reading of the catalog sees it.
        }
      }
    });
    // Its states are kept for the extensions it was last given (a report of an older
    // list has no say over the others); its end leaves nothing known, and a runner that
    // was replaced meanwhile has no say.
    running.reader = std::thread([this, &running] {
      quillo_core::util::LineReader reader(running.out.get(), {.max_line = kMaxStatesLine});
      for (;;) {
        std::optional<std::string> line;
        try {
          line = reader.next();
        } catch (const std::exception& e) {
          quillo_core::util::diag(std::string("extension runner: its states could not be read: ") + e.what());
        }
        if (!line) running.silent = true;
        std::lock_guard lock(mu_);
        const bool current = running_.get() == &running;
        if (!line) {
          if (current) loads_.clear();
          return;
        }
        const json message = json::parse(*line, nullptr, false);
        if (!current || !message.is_object() || !message.contains("states")) continue;
        ExtensionLoads told;
        record_extension_loads(told, message["states"]);
        for (auto& [id, load] : told) {
          if (loads_.count(id)) loads_[id] = std::move(load);
        }
      }
    });
  } catch (const std::system_error& e) {
    // The reader, started last, is not running: ending takes no lock of the runner's.
    quillo_core::util::diag(std::string("extension runner: could not start its threads: ") + e.what());
    return false;
  }
  return true;
}

ExtensionLoads ExtensionRunner::loads() {
  std::lock_guard lock(mu_);
  return loads_;
}

pid_t ExtensionRunner::pid() {
  std::lock_guard lock(mu_);
  return running_ ? running_->child.pid() : 0;
}

void ExtensionRunner::stop() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mu_);
    running = std::move(running_);
    loads_.clear();
  }
  if (running) running->end();
}

}  // namespace quillo_app

#include "app/agents/extension_runner.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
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

namespace {

// The socket of the program's runner number `n`, beside the program's link to it.
fs::path runner_socket(const fs::path& link, std::uint64_t n) {
  return link.parent_path() / (link.stem().string() + "-" + std::to_string(n) + ".sock");
}

// Points the program's link at `socket` (replacing whatever it named), or removes it
// when `socket` is empty.
void link_socket(const fs::path& link, const fs::path& socket) {
  std::error_code ec;
  if (socket.empty()) {
    fs::remove(link, ec);
    return;
  }
  const fs::path made = link.parent_path() / (link.filename().string() + ".new");
  fs::remove(made, ec);
  fs::create_symlink(socket.filename(), made, ec);
  if (!ec) fs::rename(made, link, ec);
  if (ec) quillo_core::util::diag("extension runner: its socket could not be linked: " + ec.message());
}

// What changes whenever a file in the extension folder `folder` (or below it, among its
// first 4,096 entries) is added, removed or changed.
std::string folder_print(const fs::path& folder) {
  constexpr int kMaxEntries = 4096;
  std::string print;
  std::error_code ec;
  int seen = 0;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
    std::error_code entry_ec;
    const auto status = it->symlink_status(entry_ec);
    print += it->path().native();
    print += '\0';
    print += std::to_string(static_cast<int>(status.type()));
    if (status.type() == fs::file_type::regular) {
      print += '\0' + std::to_string(it->file_size(entry_ec)) + '\0' +
               std::to_string(it->last_write_time(entry_ec).time_since_epoch().count());
    }
    print += '\n';
  }
  if (ec) print += "?";
  return print;
}

}  // namespace

struct ExtensionRunner::Running {
  Running(quillo_core::util::SpawnedChild spawned, fs::path socket_path)
      : child(std::move(spawned.child)),
        in(std::move(spawned.in)),
        out(std::move(spawned.out)),
        socket(std::move(socket_path)) {}

  quillo_core::util::OwnedChild child;  // touched only under the runner's lock, or once taken out
  quillo_core::util::UniqueFd in;       // written by the writer only
  quillo_core::util::UniqueFd out;      // read by the reader only
  fs::path socket;                      // where it listens, its own
  std::thread reader, writer;

  std::atomic<bool> silent = false;  // its output ended: it ended, or is ending

  std::mutex mu;  // guards pending and stopping
  std::condition_variable wake;
  std::optional<std::string> pending;  // the latest list, not written yet
  bool stopping = false;

  // Ends it: the writer is told, the group killed and reaped, both threads joined,
  // and its own socket removed.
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

  void give(std::string line) {
    {
      std::lock_guard lock(mu);
      pending = std::move(line);
    }
    wake.notify_all();
  }
};

namespace {

// The runner's line of one list, numbered.
std::string list_line(const json& listed, std::uint64_t number) {
  return json{{"extensions", listed}, {"list", number}}.dump() + "\n";
}

}  // namespace

void ExtensionRunner::sync(const json& listed) {
  // The folders are read before the lock: the runner's reader waits for it.
  std::map<std::string, std::string> prints;
  if (auto config_dir = quillo_core::config::resolve_config_dir()) {
    const fs::path dir = *config_dir / "addons" / "extensions";
    for (const json& item : listed) {
      if (item.is_object() && item.value("id", json()).is_string() && item.value("folder", json()).is_string()) {
        prints[item["id"]] = folder_print(dir / item["folder"].get<std::string>());
      }
    }
  }
  std::lock_guard lock(mu_);
  given(listed, prints);
  wanted_ = listed;
  asked_ = true;
  if (!keeper_.joinable()) {
    try {
      keeper_stopping_ = false;
      keeper_ = std::thread([this] { keep(); });
    } catch (const std::system_error& e) {
      quillo_core::util::diag(std::string("extension runner: could not start its keeper: ") + e.what());
      return;
    }
  }
  wake_.notify_all();
}

void ExtensionRunner::keep() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return keeper_stopping_ || asked_; });
    if (keeper_stopping_) return;
    asked_ = false;
    const json listed = wanted_;
    std::shared_ptr<Running> ended;
    if (running_ && (running_->silent || !running_->child.alive())) ended = std::move(running_);
    const bool wanted = !running_ && !listed.empty();
    lock.unlock();

    if (ended) ended->end();
    std::shared_ptr<Running> started = wanted ? spawn(listed) : nullptr;
    auto link = quillo_core::config::resolve_config_dir();
    if (link) link = extension_socket(*link);

    lock.lock();
    if (started) {
      running_ = started;
      if (link) link_socket(*link, started->socket);
    } else if (ended && !running_ && link) {
      link_socket(*link, {});
    }
    if (running_) running_->give(list_line(listed, list_number_));
    if (!started) continue;
    lock.unlock();
    const bool threads = run(started);
    lock.lock();
    if (!threads) {
      running_.reset();
      loads_.clear();
      lock.unlock();
      started->end();
      if (link) link_socket(*link, {});
      lock.lock();
    }
  }
}

void ExtensionRunner::given(const json& listed, const std::map<std::string, std::string>& prints) {
  // The listed extensions are the runner's from now: those it has not told about yet,
  // and those whose files changed since, are loading; those no longer listed are gone.
  ExtensionLoads given;
  std::map<std::string, std::string> printed;
  bool fresh = false;
  for (const json& item : listed) {
    if (!item.is_object() || !item.value("id", json()).is_string()) continue;
    const std::string id = item["id"];
    const std::string folder = item.value("folder", "");
    const auto print = prints.find(id);
    printed[id] = print != prints.end() ? print->second : "";
    auto known = loads_.find(id);
    auto known_print = prints_.find(id);
    if (known != loads_.end() && known->second.folder == folder && known_print != prints_.end() &&
        known_print->second == printed[id]) {
      given[id] = std::move(known->second);
    } else {
      given[id] = ExtensionLoad{folder, false, true, {}, ""};
      fresh = true;
    }
  }
  loads_ = std::move(given);
  prints_ = std::move(printed);
  if (fresh) ++list_number_;
}

std::shared_ptr<ExtensionRunner::Running> ExtensionRunner::spawn(const json& listed) {
  auto config_dir = quillo_core::config::resolve_config_dir();
  auto main_script = sidecar_main();
  auto socket = config_dir ? extension_socket(*config_dir) : Outcome<fs::path>::fail(config_dir.error);
  if (socket) {
    std::lock_guard lock(mu_);
    *socket = runner_socket(*socket, ++started_);
  }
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
        // Told before it took the latest list that changed an extension: out of date.
        const json number = message.value("list", json());
        if (!number.is_number_unsigned() || number.get<std::uint64_t>() < list_number_) continue;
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
  std::thread keeper;
  {
    std::lock_guard lock(mu_);
    keeper_stopping_ = true;
    keeper = std::move(keeper_);
  }
  wake_.notify_all();
  if (keeper.joinable()) keeper.join();
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mu_);
    running = std::move(running_);
    loads_.clear();
    prints_.clear();
  }
  if (running) {
    running->end();
    if (auto config_dir = quillo_core::config::resolve_config_dir()) {
      if (auto link = extension_socket(*config_dir)) link_socket(*link, {});
    }
  }
}

}  // namespace quillo_app

#pragma once
// The table of named commands and the one place where a call is dispatched: sync and
// main-thread commands run in the calling (main) thread, async ones on the worker
// pool. The desktop shell and the headless dispatcher of the tests both use it.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/bridge/call.h"
#include "app/bridge/worker_pool.h"

namespace quillo_app {

class CommandTable {
 public:
  CommandTable() = default;
  explicit CommandTable(std::vector<Command> commands);

  void add(Command command);  // replaces a command of the same name
  // Names outside [min, max] characters are answered "not found" without a lookup.
  void limit_name_length(std::size_t min, std::size_t max);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

  // Runs one call. `done` receives exactly one reply: for sync and unknown commands
  // before dispatch returns, for async ones on a pool thread, for main-thread ones
  // whenever the command answers. A body that throws is answered with an error.
  void dispatch(Call call, Responder::Sink done, WorkerPool& pool) const;

 private:
  std::vector<Command> commands_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t min_name_ = 0;
  std::size_t max_name_ = static_cast<std::size_t>(-1);
};

}  // namespace quillo_app

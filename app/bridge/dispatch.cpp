#include "app/bridge/dispatch.h"

#include <exception>
#include <memory>

namespace quillo_app {

CommandTable::CommandTable(std::vector<Command> commands) {
  for (auto& c : commands) add(std::move(c));
}

void CommandTable::add(Command command) {
  auto it = index_.find(command.name);
  if (it != index_.end()) {
    commands_[it->second] = std::move(command);
    return;
  }
  index_.emplace(command.name, commands_.size());
  commands_.push_back(std::move(command));
}

void CommandTable::limit_name_length(std::size_t min, std::size_t max) {
  min_name_ = min;
  max_name_ = max;
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.size() < min_name_ || name.size() > max_name_) return nullptr;
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &commands_[it->second];
}

namespace {

void run_guarded(const Command& command, const Call& call, const Responder& respond) {
  try {
    command.run(call, respond);
  } catch (const std::exception& e) {
    respond(Reply::error_text("Command " + command.name + " failed: " + e.what()));
  } catch (...) {
    respond(Reply::error_text("Command " + command.name + " failed"));
  }
}

}  // namespace

void CommandTable::dispatch(Call call, Responder::Sink done, WorkerPool& pool) const {
  const Command* command = find(call.name);
  if (!command) {
    done(Reply::error_text("Command " + call.name + " not found"));
    return;
  }
  Responder respond(call.name, std::move(done));
  if (command->mode != Mode::Async) {
    run_guarded(*command, call, respond);
    return;
  }
  auto shared_call = std::make_shared<Call>(std::move(call));
  pool.submit([command, shared_call, respond] { run_guarded(*command, *shared_call, respond); });
}

}  // namespace quillo_app

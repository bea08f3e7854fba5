#include "app/bridge/dispatch.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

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

// Runs a command's work, answering a throw with an error.
void run_guarded(const std::string& name, const Responder& respond, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    respond(Reply::error_text("Command " + name + " failed: " + e.what()));
  } catch (...) {
    respond(Reply::error_text("Command " + name + " failed"));
  }
}

void run_guarded(const Command& command, const Call& call, const Responder& respond) {
  run_guarded(command.name, respond, [&] { command.run(call, respond); });
}

// The answer of an ordered call, kept from the pool thread that gave it until the main
// thread passes it on. It is sealed where it is given: a long answer's envelope is made
// and its value let go of there, not on the main thread, and refers to the call's
// arguments for the texts they hold (while the call is still there to look at).
class HeldAnswer {
 public:
  explicit HeldAnswer(const std::shared_ptr<Call>& call) : call_(call) {}

  void give(Reply reply) {
    if (std::shared_ptr<Call> call = call_.lock()) {
      reply.seal(call->args);
    } else {
      reply.seal();
    }
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  std::optional<Reply> take() {
    std::lock_guard lock(mu_);
    return std::exchange(reply_, std::nullopt);
  }

 private:
  std::weak_ptr<Call> call_;
  std::mutex mu_;
  std::optional<Reply> reply_;
};

}  // namespace

void CommandTable::dispatch(Call call, Responder::Sink done, WorkerPool& pool, const MainPoster& post) const {
  {
    std::lock_guard lock(order_->mu);
    if (order_->held) {
      order_->waiting.push_back(Waiting{std::move(call), std::move(done)});
      return;
    }
  }
  start(std::move(call), std::move(done), pool, post);
}

bool CommandTable::start(Call call, Responder::Sink done, WorkerPool& pool, const MainPoster& post) const {
  const Command* command = find(call.name);
  if (!command) {
    done(Reply::error_text("Command " + call.name + " not found"));
    return false;
  }
  Responder respond(call.name, std::move(done));
  const bool ordered = post && command->mode == Mode::Ordered;
  if (command->mode != Mode::Async && !ordered && !(post && command->read && call.args.size() > kReadOnMainBytes)) {
    run_guarded(*command, call, respond);
    return false;
  }
  auto shared_call = std::make_shared<Call>(std::move(call));
  if (command->mode == Mode::Async) {
    pool.submit([command, shared_call, respond] { run_guarded(*command, *shared_call, respond); });
    return false;
  }
  hold();
  if (ordered) {
    pool.submit([this, command, shared_call, respond, post, &pool]() mutable {
      // The answer is given on the main thread, right before the calls held behind it run.
      auto answer = std::make_shared<HeldAnswer>(shared_call);
      {
        Responder held(command->name, [answer](Reply reply) { answer->give(std::move(reply)); });
        run_guarded(*command, *shared_call, held);
      }
      shared_call.reset();
      post([this, answer, respond, post, &pool] {
        if (std::optional<Reply> reply = answer->take()) respond(std::move(*reply));
        release(pool, post);
      });
    });
    return true;
  }
  pool.submit([this, command, shared_call, respond, post, &pool]() mutable {
    std::function<void()> body;
    run_guarded(command->name, respond, [&] { body = command->read(*shared_call, respond); });
    shared_call.reset();  // the argument text is not needed any more
    post([this, command, body = std::move(body), respond, post, &pool] {
      if (body) run_guarded(command->name, respond, body);
      release(pool, post);
    });
  });
  return true;
}

void CommandTable::hold() const {
  std::lock_guard lock(order_->mu);
  order_->held = true;
}

void CommandTable::release(WorkerPool& pool, const MainPoster& post) const {
  for (;;) {
    Waiting next;
    {
      std::lock_guard lock(order_->mu);
      if (order_->waiting.empty()) {
        order_->held = false;
        return;
      }
      next = std::move(order_->waiting.front());
      order_->waiting.pop_front();
    }
    if (start(std::move(next.call), std::move(next.done), pool, post)) return;
  }
}

}  // namespace quillo_app

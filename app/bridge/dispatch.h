#pragma once
// The table of named commands and the one place where a call is dispatched: sync and
// main-thread commands run in the calling (main) thread, async and ordered ones on the
// worker pool. The desktop shell and the headless dispatcher of the tests both use it.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/bridge/call.h"
#include "app/bridge/worker_pool.h"

namespace quillo_app {

// Runs a task on the main thread in a later turn of its loop (from any thread).
using MainPoster = std::function<void(std::function<void()>)>;

// The longest argument text a command on the main thread reads there (a few
// milliseconds): a longer one, which only the commands carrying a document or a
// file's bytes take, is read on the pool.
inline constexpr std::size_t kReadOnMainBytes = std::size_t{1} << 20;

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
  //
  // Given `post`, the arguments of a sync or main-thread command longer than
  // kReadOnMainBytes are read on the pool and its body then runs through `post` on
  // the main thread, so that no call's arguments hold the window. Calls dispatched
  // meanwhile wait and run after it, in the order they came, so commands still take
  // effect (and sync ones answer) in the order the page called them. An ordered call
  // holds the calls after it the same way while it runs on the pool, and answers
  // through `post`. Without `post`, every sync and ordered call runs whole inside
  // dispatch.
  void dispatch(Call call, Responder::Sink done, WorkerPool& pool, const MainPoster& post = nullptr) const;

 private:
  struct Waiting {
    Call call;
    Responder::Sink done;
  };
  // Calls held back behind one whose arguments are being read on the pool.
  struct Order {
    std::mutex mu;
    bool held = false;
    std::deque<Waiting> waiting;
  };

  // Runs one call; true when it or its arguments went to the pool (the order is then
  // held until its body has run).
  bool start(Call call, Responder::Sink done, WorkerPool& pool, const MainPoster& post) const;
  // On the main thread, once a held call's body has run: the calls that waited, in
  // order, until none is left or one goes to the pool again.
  void release(WorkerPool& pool, const MainPoster& post) const;
  // Holds the order for a call going to the pool.
  void hold() const;

  std::shared_ptr<Order> order_ = std::make_shared<Order>();
  std::vector<Command> commands_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t min_name_ = 0;
  std::size_t max_name_ = static_cast<std::size_t>(-1);
};

}  // namespace quillo_app

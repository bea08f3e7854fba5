// VaultWatcher: the watch, its worker thread and the relay.
#include "core/watcher/watcher.h"

#include <exception>
#include <thread>

#include "core/util/diag.h"
#include "core/util/json.h"
#include "core/watcher/recursive_watch.h"
#include "core/watcher/worker.h"

namespace quillo_core::watcher {

namespace fs = std::filesystem;

std::string_view event_name(VaultEvent::Kind kind) {
  return kind == VaultEvent::Kind::Changed ? "vault:changed" : "vault:removed";
}

std::string event_payload(const VaultEvent& event) { return util::dump(util::json{{"id", event.id.str()}}); }

namespace {

// Runs `body` on a detached thread; WatchError when the thread cannot start.
template <class F>
void run_detached(F body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    throw WatchError(e.code());
  }
}

}  // namespace

VaultWatcher VaultWatcher::start(const fs::path& root, EventSender events) {
  auto suppressed = std::make_shared<SuppressionMap>();
  auto [queue, notes] = channel<Notification>();

  auto watch = std::make_unique<RecursiveWatch>(root, [root, queue = std::move(queue)](const fs::path& path) {
    if (auto id = doc_id_for(root, path)) queue.send(Notification{std::move(*id), path});
  });

  // The worker ends when the watch is dropped (closing the queue) and the queue is
  // empty; its copy of `events` goes with it, which ends the relay.
  run_detached([notes = std::move(notes), suppressed, events = std::move(events)]() mutable {
    try {
      Worker worker(suppressed, steady_clock());
      while (auto note = notes.receive()) {
        if (auto event = worker.handle(*note)) events.send(std::move(*event));
      }
    } catch (const std::exception& e) {
      util::diag(std::string("the vault watcher stopped: ") + e.what());
    }
  });
  return VaultWatcher(std::move(watch), std::move(suppressed));
}

VaultWatcher::VaultWatcher(std::unique_ptr<RecursiveWatch> watch, std::shared_ptr<SuppressionMap> suppressed)
    : watch_(std::move(watch)), suppressed_(std::move(suppressed)) {}
VaultWatcher::VaultWatcher(VaultWatcher&&) noexcept = default;
VaultWatcher& VaultWatcher::operator=(VaultWatcher&&) noexcept = default;
VaultWatcher::~VaultWatcher() = default;

void VaultWatcher::suppress(const vault::DocId& id, std::string hash) { suppressed_->put(id.str(), std::move(hash)); }

void VaultWatcher::withdraw(const vault::DocId& id, std::string_view hash) { suppressed_->take(id.str(), hash); }

void start_relay(EventReceiver events, EmitFn emit) {
  run_detached([events = std::move(events), emit = std::move(emit)]() mutable {
    while (auto event = events.receive()) {
      try {
        emit(event_name(event->kind), event_payload(*event));
      } catch (const std::exception& e) {
        util::diag(std::string("a vault event was not delivered: ") + e.what());
      } catch (...) {
        util::diag("a vault event was not delivered");
      }
    }
  });
}

}  // namespace quillo_core::watcher

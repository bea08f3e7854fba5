// VaultWatcher: the watch, its worker thread and the relay.
#include "core/watcher/watcher.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "core/util/diag.h"
#include "core/util/json.h"
#include "core/watcher/folder_log.h"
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

namespace {

// One message from the watch to the worker: a notified document, or nothing when
// the system dropped notifications and the vault must be compared anew.
using Message = std::optional<Notification>;

TimePoint now() { return std::chrono::steady_clock::now(); }

// The worker's loop: one timer (the earliest pending document's due time) for every
// pending document. Ends when the watch is dropped, settling what is pending first.
void run_worker(util::Receiver<Message>& messages, const std::shared_ptr<SuppressionMap>& suppressed,
                const EventSender& events, const fs::path& root) {
  Worker worker(suppressed);
  // What a rescan compares with: the vault's files by size and times, noted now.
  std::optional<vault::Vault> listing;
  try {
    listing.emplace(vault::Vault::open(root));
    listing->remember_stamps();
  } catch (const std::exception& e) {
    util::diag(std::string("lost file events in the vault will go unnoticed: ") + e.what());
  }
  auto send = [&](std::vector<VaultEvent> settled) {
    for (VaultEvent& event : settled) events.send(std::move(event));
  };
  for (;;) {
    std::optional<TimePoint> due = worker.next_due();
    std::optional<Message> message;
    if (!due) {
      message = messages.receive();
    } else if (TimePoint t = now(); *due > t) {
      message = messages.receive_for(*due - t);
    }
    if (message) {
      if (*message) {
        worker.notify(**message, now());
      } else if (listing) {
        try {
          send(worker.rescan(listing->refresh(), now()));
        } catch (const std::exception& e) {
          util::diag(std::string("the vault could not be compared after lost file events: ") + e.what());
        }
      }
    } else if (messages.closed()) {
      break;
    }
    send(worker.settle(now()));
  }
  send(worker.settle(now(), true));
}

}  // namespace

VaultWatcher VaultWatcher::start(const fs::path& root, EventSender events) {
  auto suppressed = std::make_shared<SuppressionMap>();
  auto [queue, messages] = util::channel<Message>();

  util::Sender<Message> lost_queue = queue;
  auto log = std::make_shared<FolderLog>();
  auto watch = std::make_unique<RecursiveWatch>(
      root,
      [root, queue = std::move(queue)](const fs::path& path) {
        if (auto id = doc_id_for(root, path)) queue.send(Notification{std::move(*id), path});
      },
      [lost_queue = std::move(lost_queue)] { lost_queue.send(std::nullopt); }, log);

  // The worker ends when the watch is dropped (closing the queue) and the queue is
  // empty; its copy of `events` goes with it, which ends the relay.
  run_detached([messages = std::move(messages), suppressed, events = std::move(events), root]() mutable {
    try {
      run_worker(messages, suppressed, events, root);
    } catch (const std::exception& e) {
      util::diag(std::string("the vault watcher stopped: ") + e.what());
    }
  });
  return VaultWatcher(std::move(watch), std::move(suppressed), std::move(log));
}

VaultWatcher::VaultWatcher(std::unique_ptr<RecursiveWatch> watch, std::shared_ptr<SuppressionMap> suppressed,
                           std::shared_ptr<FolderLog> log)
    : watch_(std::move(watch)), suppressed_(std::move(suppressed)), log_(std::move(log)) {}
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

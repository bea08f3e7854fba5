#pragma once
// The vault watcher: reports every document of the open vault that changes or
// disappears on disk without having been saved by Quillo itself.
//
// Three threads serve one open vault: the file-system watch, which turns notified
// paths into document ids; the worker, which settles each notification into
// "changed", "removed" or nothing; and the relay, which emits the events. Quillo's
// own saves announce their content hash beforehand (suppress), and the worker drops
// the notification that shows exactly that content.
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/vault/vault.h"
#include "core/util/channel.h"

namespace quillo_core::watcher {

struct VaultEvent {
  enum class Kind { Changed, Removed };
  Kind kind;
  vault::DocId id;

  static VaultEvent changed(vault::DocId id) { return {Kind::Changed, std::move(id)}; }
  static VaultEvent removed(vault::DocId id) { return {Kind::Removed, std::move(id)}; }
  friend bool operator==(const VaultEvent&, const VaultEvent&) = default;
};

// The name of the event the front end receives: "vault:changed" or "vault:removed".
std::string_view event_name(VaultEvent::Kind kind);
// Its payload: a JSON object with one member, "id".
std::string event_payload(const VaultEvent& event);

// The watch facility's error; its display text is the system's text.
class WatchError : public std::runtime_error {
 public:
  explicit WatchError(std::error_code code) : std::runtime_error(code.message()), code_(code) {}
  std::error_code code() const noexcept { return code_; }

 private:
  std::error_code code_;
};

// The event channel between the worker and the relay: unbounded, closed when the
// worker ends (its watcher dropped and every queued notification handled).
using EventSender = util::Sender<VaultEvent>;
using EventReceiver = util::Receiver<VaultEvent>;
inline std::pair<EventSender, EventReceiver> event_channel() { return util::channel<VaultEvent>(); }

class SuppressionMap;
class RecursiveWatch;
class FolderLog;

class VaultWatcher {
 public:
  // Watches `root` (the vault's canonical root) and starts the worker, which sends
  // its events to `events`. WatchError when the watch or the worker cannot start;
  // then nothing keeps running.
  static VaultWatcher start(const std::filesystem::path& root, EventSender events);

  VaultWatcher(VaultWatcher&&) noexcept;
  VaultWatcher& operator=(VaultWatcher&&) noexcept;
  // Stops the watch at once and closes its descriptors. The worker handles the
  // notifications still queued and then ends, which ends the relay; neither is
  // waited for.
  ~VaultWatcher();

  // Announces that Quillo is about to write `hash` (the content's SHA-256, lower-case
  // hex) to the document `id`, so the worker drops the notification of that write.
  // Call it before the file is replaced; one entry per id, a new one replaces the old.
  void suppress(const vault::DocId& id, std::string hash);
  // Takes back an announcement whose write failed. Only an entry that still holds
  // `hash` is removed.
  void withdraw(const vault::DocId& id, std::string_view hash);
  // The folders where the watch saw entries change, for refreshing the listing.
  std::shared_ptr<FolderLog> folder_log() const { return log_; }

 private:
  VaultWatcher(std::unique_ptr<RecursiveWatch> watch, std::shared_ptr<SuppressionMap> suppressed,
               std::shared_ptr<FolderLog> log);

  std::unique_ptr<RecursiveWatch> watch_;
  std::shared_ptr<SuppressionMap> suppressed_;
  std::shared_ptr<FolderLog> log_;
};

// Where the relay delivers: the event's name and its JSON payload text.
using EmitFn = std::function<void(std::string_view name, std::string payload_json)>;

// Starts the relay on a thread of its own, which runs detached: it emits every
// event of `events` in order and ends when the channel closes. A failed emission
// (an exception from `emit`) is dropped, not retried. WatchError when the thread
// cannot start.
void start_relay(EventReceiver events, EmitFn emit);

}  // namespace quillo_core::watcher

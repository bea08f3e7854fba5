#pragma once
// The pieces behind VaultWatcher: the rule that turns a notified path into a
// document id, the suppression map, and the worker that settles one notification.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/vault/vault.h"
#include "core/watcher/watcher.h"

namespace quillo_core::watcher {

// Notifications about one document in the same state (present or gone) within this
// time of the last accepted one are duplicates.
inline constexpr std::chrono::milliseconds kDuplicateWindow{150};
// How long the worker lets a present file settle before it reads it.
inline constexpr std::chrono::milliseconds kSettleDelay{50};

// One message from the watch to the worker.
struct Notification {
  vault::DocId id;
  std::filesystem::path path;  // the full path as the watch reported it
};

// The document id a notified path stands for, or nothing: a path outside `root`, a
// path with a segment beginning with "." (the private .quillo folder, other hidden
// folders and files, the temporary files of atomic writes), a name that cannot be
// part of an id (a backslash or bytes that are not UTF-8, as in the listing), and
// anything that is not a document id.
std::optional<vault::DocId> doc_id_for(const std::filesystem::path& root, const std::filesystem::path& path);

// Time and sleeping for the worker; tests put in their own.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};
// The steady clock and a real sleep.
Clock& steady_clock();

// Document id → content hash of a write Quillo announced. Shared by the watcher
// (main thread) and its worker; never held during file access.
class SuppressionMap {
 public:
  void put(const std::string& id, std::string hash);
  // Removes the entry of `id` when it holds exactly `hash`; true if it did.
  bool take(const std::string& id, std::string_view hash);
  bool contains(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> entries_;
};

// Settles notifications one at a time, in arrival order.
class Worker {
 public:
  Worker(std::shared_ptr<SuppressionMap> suppressed, Clock& clock) : suppressed_(std::move(suppressed)), clock_(clock) {}

  // The event this notification gives, if any. A present file costs the settle
  // delay, a whole read and a hash.
  std::optional<VaultEvent> handle(const Notification& note);

 private:
  struct Recent {
    bool present;
    Clock::time_point at;
    // Set when the entry stands for a notification of Quillo's own write: within the
    // window it then drops only notifications that show that same content, so an
    // outside edit right after a save is still reported.
    std::string own_hash;
  };

  std::shared_ptr<SuppressionMap> suppressed_;
  Clock& clock_;
  std::unordered_map<std::string, Recent> recent_;  // never pruned
};

}  // namespace quillo_core::watcher

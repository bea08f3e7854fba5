#pragma once
// The pieces behind VaultWatcher: the rule that turns a notified path into a
// document id, the suppression map, and the worker that settles notifications.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vault/vault.h"
#include "core/watcher/watcher.h"

namespace quillo_core::watcher {

// A notification about a document within this time of the last one settled for it
// is settled when the window closes, and reported only when the document's state
// differs from what was settled last (other content, or present against gone).
inline constexpr std::chrono::milliseconds kDuplicateWindow{150};
// How long a notified document is left to settle before it is read.
inline constexpr std::chrono::milliseconds kSettleDelay{50};

using TimePoint = std::chrono::steady_clock::time_point;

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

// Settles notifications into events. It keeps no clock of its own: the caller says
// what time it is, and asks when the next pending document is due, so one timer
// serves every pending document however many there are.
class Worker {
 public:
  explicit Worker(std::shared_ptr<SuppressionMap> suppressed) : suppressed_(std::move(suppressed)) {}

  // Takes a notification that arrived at `now`. Several about one document before it
  // is settled make one pending entry.
  void notify(const Notification& note, TimePoint now);
  // When the earliest pending document is due; nothing when none is pending.
  std::optional<TimePoint> next_due() const;
  // Settles every document due by `now` (all of them with `everything`), in the
  // order they fell due: a present file is read whole and hashed.
  std::vector<VaultEvent> settle(TimePoint now, bool everything = false);
  // After lost notifications: the documents a fresh listing found changed (by
  // content) or removed since the last one, against what was settled meanwhile; and
  // every document last reported present that is gone now, or whose content is no
  // longer the one reported, whatever the listing remembered.
  std::vector<VaultEvent> rescan(const vault::Refresh& refresh, TimePoint now);

 private:
  struct Recent {
    bool present;
    TimePoint at;
    std::string hash;  // of the content settled last (an own write included)
    std::filesystem::path path;  // where it was notified; empty when a rescan found it
  };
  struct Pending {
    std::filesystem::path path;
    TimePoint due;
    bool in_window;  // every notification came inside the duplicate window
  };

  std::optional<VaultEvent> settle_one(const vault::DocId& id, const Pending& pending, TimePoint now);
  // Records a present document's content; the event to send, unless it was our own.
  std::optional<VaultEvent> settle_content(const vault::DocId& id, std::string hash, std::filesystem::path path,
                                           TimePoint now);

  std::shared_ptr<SuppressionMap> suppressed_;
  std::unordered_map<std::string, Recent> recent_;  // never pruned
  std::map<std::string, Pending> pending_;
  std::set<std::pair<TimePoint, std::string>> due_;  // the pending ids by due time
};

}  // namespace quillo_core::watcher

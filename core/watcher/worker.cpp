// The path rule of the watch, the suppression map and the worker.
#include "core/watcher/worker.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/util/file.h"
#include "core/util/sha256.h"
#include "core/util/utf8.h"

namespace quillo_core::watcher {

namespace fs = std::filesystem;

// The prefix is made to end in "/", so with the root "/v" a path "/v2/a.md" is not taken for one
// inside it.
std::optional<vault::DocId> doc_id_for(const fs::path& root, const fs::path& path) {
  std::string prefix = root.native();
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  std::string_view full = path.native();
  if (!full.starts_with(prefix)) return std::nullopt;
  std::string_view rel = full.substr(prefix.size());

  if (rel.find('\\') != std::string_view::npos || !util::is_valid_utf8(rel)) return std::nullopt;
  for (size_t start = 0; start <= rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    // Refuses a part starting with "." at any depth: in "a/.b/c.md" the second pass has start 2
    // and finds it. The end > start test also keeps rel[start] in range when the last part is
    // empty.
    if (end > start && rel[start] == '.') return std::nullopt;
    start = end + 1;
  }
  if (!vault::DocId::valid(rel)) return std::nullopt;
  return vault::DocId::make(rel);
}

void SuppressionMap::put(const std::string& id, std::string hash) {
  std::lock_guard lock(mu_);
  entries_[id] = std::move(hash);
}

// Comparing and erasing under one lock makes an announcement count for one notification only; a
// different hash leaves it in place.
bool SuppressionMap::take(const std::string& id, std::string_view hash) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second != hash) return false;
  entries_.erase(it);
  return true;
}

bool SuppressionMap::contains(const std::string& id) const {
  std::lock_guard lock(mu_);
  return entries_.contains(id);
}

// Further notifications of a pending document join its entry without moving its due time, so a
// file written without pause still settles. For illustration, with a settle delay of 100 and a
// duplicate window of 500, a notification 50 after the last settling is due at max(150, 500) =
// 500.
void Worker::notify(const Notification& note, TimePoint now) {
  const std::string& id = note.id.str();
  auto last = recent_.find(id);
  // One notification outside the window clears in_window for the whole pending entry, and
  // settle_one() then no longer drops an unchanged state as a repeat.
  const bool in_window = last != recent_.end() && now - last->second.at < kDuplicateWindow;
  if (auto it = pending_.find(id); it != pending_.end()) {
    // Its settling comes later than this notification anyway.
    it->second.in_window = it->second.in_window && in_window;
    it->second.path = note.path;
    return;
  }
  TimePoint due = now + kSettleDelay;
  if (in_window) due = std::max(due, last->second.at + kDuplicateWindow);
  pending_.emplace(id, Pending{note.path, due, in_window});
  due_.emplace(due, id);
}

std::optional<TimePoint> Worker::next_due() const {
  if (due_.empty()) return std::nullopt;
  return due_.begin()->first;
}

std::vector<VaultEvent> Worker::settle(TimePoint now, bool everything) {
  std::vector<VaultEvent> events;
  while (!due_.empty() && (everything || due_.begin()->first <= now)) {
    std::string id = due_.begin()->second;
    due_.erase(due_.begin());
    auto it = pending_.find(id);
    if (it == pending_.end()) continue;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    if (auto event = settle_one(vault::DocId::make(id), pending, now)) events.push_back(std::move(*event));
  }
  return events;
}

// Goes by the state on disk now, not by the kind of notification, so a file created and deleted
// before its due time gives at most one event.
std::optional<VaultEvent> Worker::settle_one(const vault::DocId& id, const Pending& pending, TimePoint now) {
  const bool present = util::file_status(pending.path).has_value();  // any failure counts as gone
  auto last = recent_.find(id.str());
  const bool repeat = pending.in_window && last != recent_.end() && last->second.present == present;

  if (!present) {
    if (repeat) return std::nullopt;
    recent_[id.str()] = Recent{false, now, {}, {}};
    return VaultEvent::removed(id);
  }

  std::string bytes, hash;
  if (!util::read_file(pending.path, bytes)) hash = util::sha256_hex(bytes);  // unreadable: the empty hash
  // Two failed reads in a row both have the empty hash and so count as the same state.
  if (repeat && hash == last->second.hash) return std::nullopt;  // the state settled last, again
  return settle_content(id, std::move(hash), pending.path, now);
}

std::optional<VaultEvent> Worker::settle_content(const vault::DocId& id, std::string hash, fs::path path,
                                                 TimePoint now) {
  // take() needs the hash before it is moved away. Own saves are noted in recent_ too, so a late
  // duplicate notification or a rescan that finds the same content stays silent.
  const bool own = suppressed_->take(id.str(), hash);
  recent_[id.str()] = Recent{true, now, std::move(hash), std::move(path)};
  if (own) return std::nullopt;
  return VaultEvent::changed(id);
}

std::vector<VaultEvent> Worker::rescan(const vault::Refresh& refresh, TimePoint now) {
  std::vector<VaultEvent> events;
  // Holds views into the ids of `refresh`, which outlives them.
  std::set<std::string_view> handled;
  for (const vault::DocId& id : refresh.removed) {
    handled.insert(id.str());
    auto last = recent_.find(id.str());
    if (last != recent_.end() && !last->second.present) continue;  // reported already
    recent_[id.str()] = Recent{false, now, {}, {}};
    events.push_back(VaultEvent::removed(id));
  }
  for (const vault::Document& doc : refresh.changed) {
    handled.insert(doc.id.str());
    auto last = recent_.find(doc.id.str());
    if (last != recent_.end() && last->second.present && last->second.hash == doc.hash) continue;
    // Without an earlier path the entry keeps an empty one, and the loop over recent_ below skips
    // it at later rescans until a notification has supplied the path.
    fs::path path = last != recent_.end() ? last->second.path : fs::path();
    if (auto event = settle_content(doc.id, doc.hash, std::move(path), now)) events.push_back(std::move(*event));
  }

  // The listing only knows what it saw itself: a document the watch reported since
  // (created after the listing, say) is compared with what was reported of it.
  std::vector<std::pair<vault::DocId, std::optional<std::string>>> found;  // gone: no hash
  // This loop only collects: acting here would change recent_ while it is being walked.
  for (const auto& [id, last] : recent_) {
    if (!last.present || last.path.empty() || handled.contains(id)) continue;
    if (!util::file_status(last.path)) {
      found.emplace_back(vault::DocId::make(id), std::nullopt);
      continue;
    }
    std::string bytes, hash;
    if (!util::read_file(last.path, bytes)) hash = util::sha256_hex(bytes);
    if (hash != last.hash) found.emplace_back(vault::DocId::make(id), std::move(hash));
  }
  // Sorted so that the events go out in the order of the ids, not in that of recent_.
  std::sort(found.begin(), found.end());
  for (auto& [id, hash] : found) {
    if (!hash) {
      recent_[id.str()] = Recent{false, now, {}, {}};
      events.push_back(VaultEvent::removed(id));
    } else {
      // Copied out first, since settle_content() replaces this very entry.
      fs::path path = recent_[id.str()].path;
      if (auto event = settle_content(id, std::move(*hash), std::move(path), now)) events.push_back(std::move(*event));
    }
  }
  return events;
}

}  // namespace quillo_core::watcher

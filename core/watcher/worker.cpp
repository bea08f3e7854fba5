// The path rule of the watch, the suppression map and the worker.
#include "core/watcher/worker.h"

#include <sys/stat.h>

#include <thread>

#include "core/util/file.h"
#include "core/util/sha256.h"
#include "core/util/utf8.h"

namespace quillo_core::watcher {

namespace fs = std::filesystem;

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
    if (end > start && rel[start] == '.') return std::nullopt;
    start = end + 1;
  }
  if (!vault::DocId::valid(rel)) return std::nullopt;
  return vault::DocId::make(rel);
}

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

void SuppressionMap::put(const std::string& id, std::string hash) {
  std::lock_guard lock(mu_);
  entries_[id] = std::move(hash);
}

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

std::optional<VaultEvent> Worker::handle(const Notification& note) {
  const std::string& id = note.id.str();
  struct stat st {};
  const bool present = ::stat(note.path.c_str(), &st) == 0;  // any failure counts as gone

  const Clock::time_point now = clock_.now();
  auto last = recent_.find(id);
  const bool repeated =
      last != recent_.end() && last->second.present == present && now - last->second.at < kDuplicateWindow;
  if (repeated && last->second.own_hash.empty()) return std::nullopt;

  if (!present) {
    recent_[id] = Recent{false, now, {}};
    return VaultEvent::removed(note.id);
  }

  clock_.sleep_for(kSettleDelay);
  std::string bytes, hash;
  if (!util::read_file(note.path, bytes)) hash = util::sha256_hex(bytes);  // unreadable: the empty hash

  if (repeated && hash == last->second.own_hash) return std::nullopt;  // the same own write again
  if (suppressed_->take(id, hash)) {
    recent_[id] = Recent{true, now, std::move(hash)};
    return std::nullopt;
  }
  recent_[id] = Recent{true, now, {}};
  return VaultEvent::changed(note.id);
}

}  // namespace quillo_core::watcher

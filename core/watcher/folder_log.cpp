/*
 * Collects folder prefixes under one mutex until take() swaps the collection for an empty one;
 * once `all` is set, single prefixes are no longer stored, since `all` already covers them.
 */
#include "core/watcher/folder_log.h"

#include <utility>

namespace quillo_core::watcher {

void FolderLog::mark(std::string prefix) {
  std::lock_guard lock(mutex_);
  if (!changes_.all) changes_.folders.insert(std::move(prefix));
}

void FolderLog::mark_all() {
  std::lock_guard lock(mutex_);
  changes_.all = true;
  changes_.folders.clear();
}

void FolderLog::go_blind() {
  std::lock_guard lock(mutex_);
  blind_ = true;
}

vault::FolderChanges FolderLog::take() {
  std::lock_guard lock(mutex_);
  vault::FolderChanges taken = std::exchange(changes_, vault::FolderChanges{false, {}});
  if (blind_) taken = vault::FolderChanges{};
  return taken;
}

}  // namespace quillo_core::watcher

#pragma once
// The folders where the watch saw entries change, kept for the next refresh of the
// vault's listing, which then lists only those folders again.
#include <mutex>
#include <string>

#include "core/vault/vault.h"

namespace quillo_core::watcher {

class FolderLog {
 public:
  // `prefix` as an id prefix: "" for the vault's top level, "notes/" below it.
  void mark(std::string prefix);
  // Every folder: notifications were lost.
  void mark_all();
  // From now on every take() answers `all`: a folder could not be watched, so its
  // changes would go unseen.
  void go_blind();
  // What was marked since the last take; `all` at the first take, as the listing
  // was made before the watch began.
  vault::FolderChanges take();

 private:
  std::mutex mutex_;
  vault::FolderChanges changes_;
  bool blind_ = false;
};

}  // namespace quillo_core::watcher

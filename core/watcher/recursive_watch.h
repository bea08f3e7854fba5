#pragma once
// A recursive watch of one folder over inotify: every folder below it is watched,
// except symbolic links and folders whose name begins with ".". Folders created or
// moved in are watched as they appear and the files already inside them reported;
// folders moved away are no longer watched. The handler runs on the watch's own
// thread, once for every notified path of a file (never for a folder); when the
// system dropped notifications (its queue overflowed), the watches are renewed and
// the lost-handler is called instead. The folders where entries changed are also
// marked in a FolderLog, when one is given.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/util/fd.h"

struct inotify_event;

namespace quillo_core::watcher {

class FolderLog;

class RecursiveWatch {
 public:
  // Must not throw and must not block.
  using Handler = std::function<void(const std::filesystem::path& path)>;
  using LostHandler = std::function<void()>;

  // Watches `root` and starts the watch thread. WatchError when the inotify
  // instance, the root's watch, the stop signal or the thread cannot be had. A
  // folder below the root that cannot be watched is skipped with a diagnostic.
  RecursiveWatch(std::filesystem::path root, Handler handler, LostHandler lost = {},
                 std::shared_ptr<FolderLog> log = nullptr);
  // Stops the watch thread (it never waits on anything but its descriptors) and
  // closes every descriptor.
  ~RecursiveWatch();
  RecursiveWatch(const RecursiveWatch&) = delete;
  RecursiveWatch& operator=(const RecursiveWatch&) = delete;

 private:
  void run();
  void read_events();
  void handle_event(const inotify_event& event);
  // Watches every folder below `folder` (itself already watched); with `report`,
  // hands every file found to the handler.
  void watch_below(const std::filesystem::path& folder, bool report);
  bool add_watch(const std::filesystem::path& folder, bool is_root);
  void unwatch_tree(const std::filesystem::path& folder);
  // Marks `folder` (below the root or the root) in the log.
  void mark(const std::filesystem::path& folder);

  std::filesystem::path root_;
  Handler handler_;
  LostHandler lost_;
  std::shared_ptr<FolderLog> log_;
  quillo_core::util::UniqueFd inotify_fd_;
  quillo_core::util::UniqueFd stop_fd_;
  std::atomic<bool> stopping_{false};
  std::unordered_map<int, std::filesystem::path> folders_;  // watch descriptor → folder
  std::thread thread_;
};

}  // namespace quillo_core::watcher

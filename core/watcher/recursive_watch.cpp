// The recursive inotify watch: a map from watch descriptor to folder, kept by the
// watch thread, and a stop signal (an eventfd) that wakes the thread to end.
#include "core/watcher/recursive_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/util/diag.h"
#include "core/util/file.h"
#include "core/util/system_error.h"
#include "core/util/utf8.h"
#include "core/watcher/folder_log.h"
#include "core/watcher/watcher.h"

namespace quillo_core::watcher {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_EXCL_UNLINK;

using util::last_error;

std::string shown(const fs::path& path) { return "\"" + util::utf8_lossy(path.native()) + "\""; }

// The folder's entries, opened without following a symbolic link in its place; none
// when it cannot be opened.
std::optional<util::FolderEntries> open_dir(const fs::path& path) {
  util::UniqueFd fd;
  if (util::open_folder_at(AT_FDCWD, path.c_str(), fd)) return std::nullopt;
  std::optional<util::FolderEntries> dir(std::in_place, std::move(fd));
  if (!dir->valid()) return std::nullopt;
  return dir;
}

}  // namespace

// The thread starts last, once folders_ is filled: from then on only that thread touches folders_,
// which therefore needs no lock. Events that arrive during the first walk wait in the inotify
// queue until run() reads them.
RecursiveWatch::RecursiveWatch(fs::path root, Handler handler, LostHandler lost, std::shared_ptr<FolderLog> log)
    : root_(std::move(root)), handler_(std::move(handler)), lost_(std::move(lost)), log_(std::move(log)) {
  // A failure closes what was opened with the members.
  inotify_fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify_fd_.get() < 0) throw WatchError(last_error());
  stop_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (stop_fd_.get() < 0) throw WatchError(last_error());
  add_watch(root_, true);
  watch_below(root_, false);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    throw WatchError(e.code());
  }
}

// stopping_ ends the loops in read_events() and watch_below(), and the write to the eventfd wakes
// a thread sleeping in poll(). The join must precede the members' destruction, as run() uses them.
RecursiveWatch::~RecursiveWatch() {
  stopping_ = true;
  const uint64_t one = 1;
  if (::write(stop_fd_.get(), &one, sizeof one) < 0) {
    util::diag("cannot signal the folder watch to stop: " + last_error().message());
  }
  if (thread_.joinable()) thread_.join();
}

bool RecursiveWatch::add_watch(const fs::path& folder, bool is_root) {
  // The root may itself be a symbolic link; below it a link is refused, so the walk cannot leave
  // the tree or go in circles.
  const uint32_t mask = kEvents | IN_ONLYDIR | (is_root ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(inotify_fd_.get(), folder.c_str(), mask);
  if (wd < 0) {
    std::error_code ec = last_error();
    if (is_root) throw WatchError(ec);
    // Gone again, or replaced by a file or a link: nothing to watch.
    if (ec.value() != ENOENT && ec.value() != ENOTDIR) {
      util::diag("changes inside " + shown(folder) + " go unnoticed: " + ec.message());
      // Reached, for example, when the system's limit on watches is used up (ENOSPC): the log can
      // no longer name every changed folder.
      if (log_) log_->go_blind();
    }
    return false;
  }
  // inotify gives the same descriptor again for a folder already watched, so a renewal just
  // overwrites the entry with the current path.
  folders_[wd] = folder;
  return true;
}

// Walks with a stack of its own instead of recursion. Each folder is watched before it is listed,
// so an entry made in between shows up in the listing, as an event or as both; the handler may get
// one path twice.
void RecursiveWatch::watch_below(const fs::path& folder, bool report) {
  std::vector<fs::path> pending{folder};
  while (!pending.empty() && !stopping_) {
    fs::path dir_path = std::move(pending.back());
    pending.pop_back();
    // A folder that appeared may have the name of one listed before.
    if (report) mark(dir_path);
    std::optional<util::FolderEntries> dir = open_dir(dir_path);
    if (!dir) continue;  // gone again, or no longer a folder (an unreadable one could not be watched)
    while (const dirent* entry = dir->next()) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const unsigned char type = dir->type_of(*entry);
      if (type == DT_UNKNOWN || type == DT_LNK) continue;
      fs::path path = dir_path / name;
      if (type == DT_DIR) {
        if (!name.starts_with('.') && add_watch(path, false)) pending.push_back(std::move(path));
      } else if (report) {
        handler_(path);
      }
    }
  }
}

void RecursiveWatch::unwatch_tree(const fs::path& folder) {
  const std::string& top = folder.native();
  for (auto it = folders_.begin(); it != folders_.end();) {
    const std::string& p = it->second.native();
    // The separator test keeps siblings apart: for "/v/a", "/v/a/b" goes and "/v/ab" stays. The
    // index is in range, since a p that starts with top but differs from it must be longer.
    if (p == top || (p.starts_with(top) && p[top.size()] == '/')) {
      ::inotify_rm_watch(inotify_fd_.get(), it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void RecursiveWatch::mark(const fs::path& folder) {
  if (!log_) return;
  const std::string& path = folder.native();
  const std::string& root = root_.native();
  if (path.size() <= root.size()) {
    log_->mark({});
  } else if (path.starts_with(root) && path[root.size()] == '/') {
    log_->mark(path.substr(root.size() + 1) + "/");
  }
}

void RecursiveWatch::run() {
  try {
    pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    while (!stopping_) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        util::diag("the folder watch stopped: " + last_error().message());
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        read_events();
      } else if (fds[0].revents) {
        util::diag("the folder watch stopped");
        return;
      }
    }
  } catch (const std::exception& e) {
    util::diag(std::string("the folder watch stopped: ") + e.what());
  }
}

void RecursiveWatch::read_events() {
  alignas(inotify_event) char buf[64 * 1024];
  while (!stopping_) {
    auto n = util::read_some(inotify_fd_.get(), buf, sizeof buf);
    if (!n) {
      if (n.error != std::errc::resource_unavailable_try_again) {
        util::diag("cannot read file events: " + n.error.message());
      }
      return;
    }
    for (const char* p = buf; p < buf + *n && !stopping_;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // len counts the name with its padding zeros, so this lands on the next event: a name stored
      // in 16 bytes makes a step of 16 + 16 = 32.
      p += sizeof(inotify_event) + event->len;
      handle_event(*event);
    }
  }
}

void RecursiveWatch::handle_event(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    // Events were dropped, folder creations among them perhaps: renew the watches.
    util::diag("file events were lost in " + shown(root_));
    if (log_) log_->mark_all();
    // The watches are renewed before lost_() is called, so a change made after the comparison it
    // sets off is seen by a watch.
    watch_below(root_, false);
    if (lost_) lost_();
    return;
  }
  auto it = folders_.find(event.wd);
  // Either an event read after unwatch_tree() dropped its folder, or the IN_IGNORED which that
  // removal itself brings about.
  if (it == folders_.end()) return;
  if (event.mask & IN_IGNORED) {
    folders_.erase(it);
    return;
  }
  if (event.len == 0) return;  // about the watched folder itself; its parent reports it
  std::string_view name(event.name);
  fs::path path = it->second / name;
  // Uses `it` before the calls below: add_watch() can insert into folders_, after which `it` may
  // be invalid.
  mark(it->second);
  if (event.mask & IN_ISDIR) {
    // A rename inside the tree comes as IN_MOVED_FROM and then IN_MOVED_TO: the old paths are
    // dropped here, and the folder is watched again under its new path below.
    if (event.mask & IN_MOVED_FROM) unwatch_tree(path);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !name.starts_with('.') && add_watch(path, false)) {
      // Files put into the folder before its watch existed caused no event, so the walk reports
      // them.
      watch_below(path, true);
    }
    return;
  }
  handler_(path);
}

}  // namespace quillo_core::watcher

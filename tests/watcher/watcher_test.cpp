// The watcher on a real folder (inotify), and many watchers in a row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/util/sha256.h"
#include "core/vault/vault.h"
#include "core/watcher/folder_log.h"
#include "core/watcher/watcher.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo_core::util::sha256_hex;
using quillo_core::vault::DocId;
using quillo_core::vault::Vault;
using quillo_core::watcher::event_channel;
using quillo_core::watcher::EventReceiver;
using quillo_core::watcher::VaultEvent;
using quillo_core::watcher::VaultWatcher;
using quillo_core::watcher::WatchError;

// The tests run a real VaultWatcher on a temporary vault folder beside an unwatched "outside"
// folder, and compare the events from its channel with what each file operation should cause. The
// usual order is to write the initial files, call start, act, then call expect_events and
// expect_quiet; files written before start are not reported. Expected events are remembered so
// that a late repeat does not fail a test. The last tests open their own channels to check a
// failed start and that workers and descriptors go away.
constexpr auto kWait = 2s;         // longest wait for an expected event
// Has to outlast an event held back by the worker. In the times of worker_test.cpp a notification
// settles after 50 ms and the duplicate window runs 150 ms from there, so a held event can come
// about 200 ms after the write.
constexpr auto kQuiet = 300ms;     // how long nothing must arrive

VaultEvent changed(const char* id) { return VaultEvent::changed(DocId::make(id)); }
VaultEvent removed(const char* id) { return VaultEvent::removed(DocId::make(id)); }

std::string show(const std::vector<VaultEvent>& events) {
  std::string out;
  for (const auto& e : events) out += (e.kind == VaultEvent::Kind::Changed ? " changed " : " removed ") + e.id.str();
  return out;
}

// Waits until `rx` is closed (its worker has ended); false at the deadline.
bool wait_closed(const EventReceiver& rx) {
  for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
    if (rx.closed()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a channel that closed during the final sleep.
  return rx.closed();
}

class WatcherOnDisk : public ::testing::Test {
 protected:
  WatcherOnDisk() {
    fs::create_directories(tmp_ / "vault");
    fs::create_directories(tmp_ / "outside");
    // canonical fails on a path that does not exist, so the folders are created first. It also
    // resolves symbolic links in the temporary path.
    root_ = fs::canonical(tmp_ / "vault");
    outside_ = fs::canonical(tmp_ / "outside");
  }

  void start() {
    auto [tx, rx] = event_channel();
    watcher_.emplace(VaultWatcher::start(root_, std::move(tx)));
    rx_.emplace(std::move(rx));
  }

  void write(const std::string& rel, const std::string& text) { tmp_.write("vault/" + rel, text); }

  // Waits until every expected event has come, in any order. The several
  // notifications of one outside write are one event only while they fall within
  // the duplicate window; on a loaded machine a write can straddle it, so a repeat of
  // an event this test expected is let through here and in expect_quiet.
  void expect_events(const std::vector<VaultEvent>& expected) {
    std::vector<VaultEvent> missing = expected, unexpected;
    // The deadline is fixed once, so a stream of other events cannot extend the wait. The loop
    // stops as soon as nothing is missing, and later arrivals are left in the channel for the next
    // call; that is why many tests end with expect_quiet.
    for (auto deadline = std::chrono::steady_clock::now() + kWait; !missing.empty();) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) break;
      auto e = rx_->receive_for(left);
      if (!e) continue;
      if (auto it = std::find(missing.begin(), missing.end(), *e); it != missing.end()) {
        // Removes one entry per arrival, so an event listed twice would have to come twice.
        missing.erase(it);
      } else if (!was_expected(*e)) {
        unexpected.push_back(*e);
      }
    }
    expected_.insert(expected_.end(), expected.begin(), expected.end());
    EXPECT_TRUE(missing.empty()) << "missing:" << show(missing);
    EXPECT_TRUE(unexpected.empty()) << "unexpected:" << show(unexpected);
  }

  void expect_quiet() {
    std::vector<VaultEvent> unexpected;
    // Runs for the full time even after an unwanted event, so the failure message lists all that
    // came.
    for (auto deadline = std::chrono::steady_clock::now() + kQuiet;;) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) break;
      if (auto e = rx_->receive_for(left); e && !was_expected(*e)) unexpected.push_back(*e);
    }
    EXPECT_TRUE(unexpected.empty()) << "unexpected:" << show(unexpected);
  }

  bool was_expected(const VaultEvent& e) const { return std::find(expected_.begin(), expected_.end(), e) != expected_.end(); }

  // Members are destroyed in reverse order, so the receiver and the watcher go before the
  // temporary folder.
  quillo_test::TempDir tmp_;
  fs::path root_, outside_;
  std::optional<VaultWatcher> watcher_;
  std::optional<EventReceiver> rx_;
  std::vector<VaultEvent> expected_;  // every event expected so far
};

TEST_F(WatcherOnDisk, OutsideCreateModifyDelete) {
  write("old.md", "# Old\n");
  start();

  write("new.md", "# New\n");
  // Each step waits for its event before the next one starts. A file written and removed before it
  // settled would give a single removal and no change.
  expect_events({changed("new.md")});
  write("old.md", "# Old, edited\n");
  expect_events({changed("old.md")});
  fs::remove(root_ / "new.md");
  expect_events({removed("new.md")});
  expect_quiet();
}

TEST_F(WatcherOnDisk, RenamesIntoWithinAndOutOfTheVault) {
  write("a.md", "a");
  tmp_.write("outside/in.html", "<title>In</title>");
  start();

  // Only the arriving half of this move happens in a watched folder, so it looks like a new
  // document. The move out below is the mirror case and looks like a removal.
  fs::rename(outside_ / "in.html", root_ / "in.html");
  expect_events({changed("in.html")});
  fs::rename(root_ / "a.md", root_ / "b.md");
  expect_events({removed("a.md"), changed("b.md")});
  fs::rename(root_ / "in.html", outside_ / "in.html");
  expect_events({removed("in.html")});
  expect_quiet();
}

TEST_F(WatcherOnDisk, NewFoldersAreWatchedAndTheirDocumentsReported) {
  start();

  // Created in place, with a document written at once.
  fs::create_directories(root_ / "sub");
  // The file may land before the new folder has a watch of its own, and it must be reported either
  // way.
  write("sub/x.md", "x");
  expect_events({changed("sub/x.md")});

  // Moved in whole: the documents already inside are reported, and the folders watched.
  tmp_.write("outside/tree/deep/y.md", "y");
  // The hidden folder travels with the tree, and an event for its document would fail as
  // unexpected.
  tmp_.write("outside/tree/.hidden/h.md", "h");
  fs::rename(outside_ / "tree", root_ / "tree");
  expect_events({changed("tree/deep/y.md")});
  write("tree/deep/z.md", "z");
  expect_events({changed("tree/deep/z.md")});
  expect_quiet();
}

// The watch notes the folders where entries changed, for the listing's refresh.
TEST_F(WatcherOnDisk, FoldersWithChangesAreLogged) {
  write("sub/x.md", "x");
  start();
  auto log = watcher_->folder_log();
  // take empties the log, so this also clears the initial state before the edits that follow.
  EXPECT_TRUE(log->take().all);  // the listing was made before the watch began

  write("sub/x.md", "x, edited");
  expect_events({changed("sub/x.md")});
  auto edited = log->take();
  EXPECT_FALSE(edited.all);
  EXPECT_EQ(edited.folders, std::set<std::string>{"sub/"});

  tmp_.write("outside/tree/deep/y.md", "y");
  fs::rename(outside_ / "tree", root_ / "tree");
  expect_events({changed("tree/deep/y.md")});
  // Folder names end in a slash and the root is the empty string. The root is listed because
  // "tree" appeared in it, the other two because they came in with the move.
  EXPECT_EQ(log->take().folders, (std::set<std::string>{"", "tree/", "tree/deep/"}));
  EXPECT_TRUE(log->take().folders.empty());
}

TEST_F(WatcherOnDisk, HiddenLinkedAndOtherFilesGiveNothing) {
  tmp_.write("outside/linked/doc.md", "l");
  // This link exists before the start and linked2 is made after it, so both the first walk and the
  // handling of new entries have to pass over links.
  fs::create_directory_symlink(outside_ / "linked", root_ / "linked");
  start();

  write(".quillo/state/key", "v");
  write(".quillo/canvas/s/frame-1.md", "f");
  write(".drafts/a.md", "d");
  write(".dot.md", "d");
  write("notes.txt", "n");
  tmp_.write("outside/linked/doc.md", "changed behind the link");
  fs::create_directory_symlink(outside_ / "linked", root_ / "linked2");
  tmp_.write("outside/linked/other.md", "o");
  expect_quiet();

  write("real.md", "r");  // the watch is alive all the same
  expect_events({changed("real.md")});
}

TEST_F(WatcherOnDisk, FolderMovedOutIsNoLongerWatched) {
  write("sub/keep.md", "k");
  start();

  fs::rename(root_ / "sub", outside_ / "sub");
  // Moving a folder out gives no removal for the documents inside it.
  expect_quiet();
  // An inotify watch follows the folder itself and not its path, so a watch left on "sub" would
  // still report these two writes.
  tmp_.write("outside/sub/later.md", "l");
  tmp_.write("outside/sub/keep.md", "edited");
  expect_quiet();

  fs::rename(outside_ / "sub", root_ / "back");
  expect_events({changed("back/keep.md"), changed("back/later.md")});
}

TEST_F(WatcherOnDisk, OwnWritesGiveNothingAndAnOutsideEditRightAfterIsReported) {
  write("a.md", "# A\n");
  start();
  Vault vault = Vault::open(root_);

  auto save = [&](const char* id, const std::string& text) {
    DocId doc = DocId::make(id);
    // The hash is registered before the write; the other way round, the notification could be
    // handled while no entry was there to match it.
    watcher_->suppress(doc, sha256_hex(text));
    vault.write(doc, text);
  };
  save("a.md", "# A, saved\n");
  save("new/folder/b.md", "# B\n");  // into folders the write creates
  expect_quiet();

  save("a.md", "# A, saved again\n");
  // With the times of worker_test.cpp the save settles at about 50 ms and its window closes at
  // about 200, so an edit at 80 falls between them. It is held until the window closes and then
  // reported because its content differs. Without the pause both writes could settle as one.
  std::this_thread::sleep_for(80ms);  // inside the duplicate window of the save
  write("a.md", "# A, edited elsewhere\n");
  expect_events({changed("a.md")});
  expect_quiet();
}

TEST_F(WatcherOnDisk, WithdrawnSuppressionIsReported) {
  write("a.md", "# A\n");
  start();

  DocId doc = DocId::make("a.md");
  const std::string text = "# A, written\n";
  watcher_->suppress(doc, sha256_hex(text));
  watcher_->withdraw(doc, sha256_hex("something else"));  // not this entry: it stays
  // The matching hash removes the entry. Were it still there, the write below would pass as the
  // program's own and expect_events would run out of time.
  watcher_->withdraw(doc, sha256_hex(text));
  write("a.md", text);
  expect_events({changed("a.md")});
}

TEST_F(WatcherOnDisk, DroppedWatcherReportsNothingMoreAndEndsItsChannel) {
  write("a.md", "a");
  start();
  watcher_.reset();

  write("a.md", "edited after the drop");
  write("b.md", "b");
  // Waiting for the close first means receive cannot be left waiting on an open channel.
  EXPECT_TRUE(wait_closed(*rx_));
  EXPECT_EQ(rx_->receive(), std::nullopt);
}

TEST_F(WatcherOnDisk, StartFailsWithTheSystemText) {
  // The channel is local so that its receiver can still be examined after start has thrown.
  auto [tx, rx] = event_channel();
  try {
    VaultWatcher::start(root_ / "missing", std::move(tx));
    FAIL() << "started on a missing folder";
  } catch (const WatchError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  EXPECT_TRUE(rx.closed());  // nothing keeps running
}

int open_descriptors() {
  int n = 0;
  // The iterator's own descriptor is counted too, but equally in both calls, so the comparison
  // holds.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(WatcherOnDisk, ThreeHundredWatchersOpenedAndDroppedInARow) {
  write("a.md", "a");
  write("sub/b.md", "b");
  const int before = open_descriptors();
  for (int i = 0; i < 300; ++i) {
    auto [tx, rx] = event_channel();
    {
      VaultWatcher watcher = VaultWatcher::start(root_, std::move(tx));
    }
    // Each worker must end before the next watcher starts, so none is still running when the
    // descriptors are counted. A leak of one per watcher would show up as 300.
    ASSERT_TRUE(wait_closed(rx)) << "worker " << i << " did not end";
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace

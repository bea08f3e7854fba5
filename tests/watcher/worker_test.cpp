// The worker on injected notifications and made-up times, and the path rule of the watch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/sha256.h"
#include "core/watcher/worker.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo_core::util::sha256_hex;
using quillo_core::vault::DocId;
using quillo_core::watcher::doc_id_for;
using quillo_core::watcher::Notification;
using quillo_core::watcher::SuppressionMap;
using quillo_core::watcher::TimePoint;
using quillo_core::watcher::VaultEvent;
using quillo_core::watcher::Worker;

TEST(DocIdFor, TurnsNotifiedPathsIntoIds) {
  struct Case {
    const char* root;
    const char* path;
    const char* id;  // nullptr: dropped
  };
  const Case cases[] = {
      {"/v", "/v/a.md", "a.md"},
      {"/v", "/v/sub dir/\xc3\xbc.html", "sub dir/\xc3\xbc.html"},
      {"/v", "/v/.md", nullptr},  // a name beginning with a dot
      {"/v", "/v/.quillo/state/x.md", nullptr},
      {"/v", "/v/a/.hidden/b.md", nullptr},
      {"/v", "/v/a/.tmpAbC123", nullptr},
      {"/v", "/v/notes.txt", nullptr},
      {"/v", "/v/A.MD", nullptr},
      {"/v", "/v", nullptr},
      {"/v", "/vault/a.md", nullptr},  // another folder that shares the root's prefix
      {"/v", "/w/a.md", nullptr},
      {"/v", "/v/a\\b.md", nullptr},  // cannot be an id, as in the listing
      {"/v", "/v/\xff.md", nullptr},
      {"/", "/a.md", "a.md"},
  };
  for (const Case& c : cases) {
    auto id = doc_id_for(c.root, c.path);
    if (c.id) {
      ASSERT_TRUE(id) << c.path;
      EXPECT_EQ(id->str(), c.id);
    } else {
      EXPECT_FALSE(id) << c.path;
    }
  }
}

// The worker keeps no clock: each call says what time it is, so these run on made-up
// times and never sleep.
class WorkerTest : public ::testing::Test {
 protected:
  static TimePoint at(int ms) { return TimePoint{} + std::chrono::milliseconds(ms); }
  void notify(const char* id, int ms) { worker_.notify(Notification{DocId::make(id), dir_ / id}, at(ms)); }
  std::vector<VaultEvent> settle(int ms) { return worker_.settle(at(ms)); }
  // Notifies at `ms` and settles when the worker says it is due.
  std::vector<VaultEvent> handle(const char* id, int ms) {
    notify(id, ms);
    auto due = worker_.next_due();
    EXPECT_TRUE(due);
    return worker_.settle(*due);
  }
  void write(const char* id, const char* text) { dir_.write(id, text); }
  static std::vector<VaultEvent> changed(const char* id) { return {VaultEvent::changed(DocId::make(id))}; }
  static std::vector<VaultEvent> removed(const char* id) { return {VaultEvent::removed(DocId::make(id))}; }
  static std::vector<VaultEvent> none() { return {}; }

  quillo_test::TempDir dir_;
  std::shared_ptr<SuppressionMap> suppressed_ = std::make_shared<SuppressionMap>();
  Worker worker_{suppressed_};
};

TEST_F(WorkerTest, SettlesAfterTheDelayWithOneTimerForEveryPendingDocument) {
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back("f" + std::to_string(i) + ".md");
    write(ids.back().c_str(), "x");
    notify(ids.back().c_str(), i / 10);  // a burst over 30 ms
  }
  notify("f0.md", 25);  // again before it settled: still one entry
  EXPECT_EQ(worker_.next_due(), at(50));
  EXPECT_EQ(settle(49), none());
  EXPECT_EQ(settle(50).size(), 10u);  // the first 10 arrived at 0
  EXPECT_EQ(settle(79).size(), 290u);
  EXPECT_FALSE(worker_.next_due());
}

TEST_F(WorkerTest, SameContentWithinTheWindowIsReportedOnce) {
  write("a.md", "one");
  EXPECT_EQ(handle("a.md", 0), changed("a.md"));  // settled at 50
  notify("a.md", 60);
  EXPECT_EQ(worker_.next_due(), at(200));  // held until the window of the one at 50 closes
  EXPECT_EQ(settle(200), none());          // the same content again
  // Outside the window even the same content is reported (a metadata change, say).
  EXPECT_EQ(handle("a.md", 260), changed("a.md"));

  // Another id has a window of its own.
  write("b.md", "two");
  EXPECT_EQ(handle("b.md", 261), changed("b.md"));
}

// Another program saving twice in quick succession: the second save falls inside the
// window of the first and is still reported, once the window closes.
TEST_F(WorkerTest, SecondSaveInsideTheWindowIsReportedWhenItCloses) {
  write("a.md", "first save");
  EXPECT_EQ(handle("a.md", 0), changed("a.md"));
  write("a.md", "second save");
  notify("a.md", 100);
  EXPECT_EQ(settle(150), none());
  EXPECT_EQ(settle(200), changed("a.md"));
}

TEST_F(WorkerTest, PresenceIsJudgedWhenSettled) {
  write("a.md", "one");
  EXPECT_EQ(handle("a.md", 0), changed("a.md"));
  fs::remove(dir_ / "a.md");
  EXPECT_EQ(handle("a.md", 60), removed("a.md"));  // inside the window, but the state differs
  EXPECT_EQ(handle("a.md", 210), none());          // gone again, inside the window of that

  // Changed and then deleted before it settled: one removal.
  write("c.md", "x");
  notify("c.md", 0);
  fs::remove(dir_ / "c.md");
  notify("c.md", 10);
  EXPECT_EQ(settle(50), removed("c.md"));
}

TEST_F(WorkerTest, OwnWriteIsSuppressedOnce) {
  write("a.md", "saved");
  suppressed_->put("a.md", sha256_hex("saved"));
  EXPECT_EQ(handle("a.md", 0), none());
  EXPECT_FALSE(suppressed_->contains("a.md"));

  // A later notification with the same content (a metadata change, say) is reported.
  EXPECT_EQ(handle("a.md", 400), changed("a.md"));
}

TEST_F(WorkerTest, DifferingEntryStaysUntilItsContentIsSeen) {
  write("a.md", "outside");
  suppressed_->put("a.md", sha256_hex("saved"));
  EXPECT_EQ(handle("a.md", 0), changed("a.md"));
  EXPECT_TRUE(suppressed_->contains("a.md"));

  write("a.md", "saved");
  EXPECT_EQ(handle("a.md", 400), none());
  EXPECT_FALSE(suppressed_->contains("a.md"));
}

TEST_F(WorkerTest, RemovalIsNeverSuppressed) {
  suppressed_->put("gone.md", sha256_hex(""));
  EXPECT_EQ(handle("gone.md", 0), removed("gone.md"));
  EXPECT_TRUE(suppressed_->contains("gone.md"));
}

TEST_F(WorkerTest, OutsideEditRightAfterOwnWriteIsReported) {
  write("a.md", "saved");
  suppressed_->put("a.md", sha256_hex("saved"));
  EXPECT_EQ(handle("a.md", 0), none());   // own write, settled at 50
  EXPECT_EQ(handle("a.md", 60), none());  // the same write notified again (same content)

  write("a.md", "edited elsewhere");
  EXPECT_EQ(handle("a.md", 70), changed("a.md"));  // inside the window, yet other content
  EXPECT_EQ(handle("a.md", 80), none());           // a duplicate of that edit
}

TEST_F(WorkerTest, PresentFileThatCannotBeReadIsChanged) {
  fs::create_directory(dir_ / "folder.md");
  suppressed_->put("folder.md", sha256_hex(""));  // the empty hash never matches a real one
  EXPECT_EQ(handle("folder.md", 0), changed("folder.md"));
}

TEST_F(WorkerTest, WhatIsStillPendingSettlesWhenAskedForEverything) {
  write("a.md", "x");
  notify("a.md", 0);
  EXPECT_EQ(worker_.settle(at(1), true), changed("a.md"));
}

// After lost notifications: a fresh listing against what the worker settled last.
TEST_F(WorkerTest, RescanReportsWhatChangedSinceItLastSettled) {
  write("seen.md", "settled");
  EXPECT_EQ(handle("seen.md", 0), changed("seen.md"));
  suppressed_->put("own.md", sha256_hex("own text"));

  quillo_core::vault::Refresh refresh;
  refresh.changed.push_back(quillo_core::vault::parse_document(DocId::make("seen.md"), "settled"));  // no news
  refresh.changed.push_back(quillo_core::vault::parse_document(DocId::make("edited.md"), "new text"));
  refresh.changed.push_back(quillo_core::vault::parse_document(DocId::make("own.md"), "own text"));
  refresh.removed.push_back(DocId::make("deleted.md"));
  std::vector<VaultEvent> events = worker_.rescan(refresh, at(1000));
  EXPECT_EQ(events, (std::vector<VaultEvent>{VaultEvent::removed(DocId::make("deleted.md")),
                                             VaultEvent::changed(DocId::make("edited.md"))}));
  EXPECT_FALSE(suppressed_->contains("own.md"));
}

// The listing taken when the watch began knows nothing of a document created since:
// after lost notifications its removal, or a change back to the text the listing saw,
// is still reported, measured against what the worker reported of it last.
TEST_F(WorkerTest, RescanComparesWithWhatWasReportedLast) {
  write("created.md", "new");
  EXPECT_EQ(handle("created.md", 0), changed("created.md"));
  write("listed.md", "edited");
  EXPECT_EQ(handle("listed.md", 10), changed("listed.md"));
  write("kept.md", "same");
  EXPECT_EQ(handle("kept.md", 20), changed("kept.md"));

  fs::remove(dir_ / "created.md");
  write("listed.md", "as listed");  // the listing holds this text: it sees no change
  const quillo_core::vault::Refresh nothing_new;
  EXPECT_EQ(worker_.rescan(nothing_new, at(1000)),
            (std::vector<VaultEvent>{VaultEvent::removed(DocId::make("created.md")),
                                     VaultEvent::changed(DocId::make("listed.md"))}));
  EXPECT_EQ(worker_.rescan(nothing_new, at(2000)), none());
}

}  // namespace

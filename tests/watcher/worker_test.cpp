// The worker on injected notifications and a fake clock, and the path rule of the watch.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/sha256.h"
#include "core/watcher/worker.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo_core::util::sha256_hex;
using quillo_core::vault::DocId;
using quillo_core::watcher::Clock;
using quillo_core::watcher::doc_id_for;
using quillo_core::watcher::Notification;
using quillo_core::watcher::SuppressionMap;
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

class FakeClock final : public Clock {
 public:
  time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override { now_ += d; }
  void advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  time_point now_{};
};

class WorkerTest : public ::testing::Test {
 protected:
  Notification note(const char* id) { return Notification{DocId::make(id), dir_ / id}; }
  std::optional<VaultEvent> handle(const char* id) { return worker_.handle(note(id)); }
  void write(const char* id, const char* text) { dir_.write(id, text); }
  static std::optional<VaultEvent> changed(const char* id) { return VaultEvent::changed(DocId::make(id)); }
  static std::optional<VaultEvent> removed(const char* id) { return VaultEvent::removed(DocId::make(id)); }

  quillo_test::TempDir dir_;
  FakeClock clock_;
  std::shared_ptr<SuppressionMap> suppressed_ = std::make_shared<SuppressionMap>();
  Worker worker_{suppressed_, clock_};
};

TEST_F(WorkerTest, SameStateWithinTheWindowOfTheAcceptedOneIsDropped) {
  write("a.md", "one");
  EXPECT_EQ(handle("a.md"), changed("a.md"));  // accepted at 0; the settle delay brings the clock to 50
  EXPECT_EQ(handle("a.md"), std::nullopt);     // 50
  clock_.advance(99ms);
  EXPECT_EQ(handle("a.md"), std::nullopt);  // 149: dropped ones do not move the window
  clock_.advance(1ms);
  EXPECT_EQ(handle("a.md"), changed("a.md"));  // 150

  // Another id has a window of its own.
  write("b.md", "two");
  EXPECT_EQ(handle("b.md"), changed("b.md"));
}

TEST_F(WorkerTest, PresenceIsJudgedWhenHandled) {
  write("a.md", "one");
  EXPECT_EQ(handle("a.md"), changed("a.md"));
  fs::remove(dir_ / "a.md");
  EXPECT_EQ(handle("a.md"), removed("a.md"));  // the flag differs: not a duplicate
  EXPECT_EQ(handle("a.md"), std::nullopt);

  // Changed and then deleted before either notification was handled: one removal.
  write("c.md", "x");
  fs::remove(dir_ / "c.md");
  EXPECT_EQ(handle("c.md"), removed("c.md"));
  EXPECT_EQ(handle("c.md"), std::nullopt);
}

TEST_F(WorkerTest, OwnWriteIsSuppressedOnce) {
  write("a.md", "saved");
  suppressed_->put("a.md", sha256_hex("saved"));
  EXPECT_EQ(handle("a.md"), std::nullopt);
  EXPECT_FALSE(suppressed_->contains("a.md"));

  // A later notification with the same content (a metadata change, say) is reported.
  clock_.advance(200ms);
  EXPECT_EQ(handle("a.md"), changed("a.md"));
}

TEST_F(WorkerTest, DifferingEntryStaysUntilItsContentIsSeen) {
  write("a.md", "outside");
  suppressed_->put("a.md", sha256_hex("saved"));
  EXPECT_EQ(handle("a.md"), changed("a.md"));
  EXPECT_TRUE(suppressed_->contains("a.md"));

  write("a.md", "saved");
  clock_.advance(200ms);
  EXPECT_EQ(handle("a.md"), std::nullopt);
  EXPECT_FALSE(suppressed_->contains("a.md"));
}

TEST_F(WorkerTest, RemovalIsNeverSuppressed) {
  suppressed_->put("gone.md", sha256_hex(""));
  EXPECT_EQ(handle("gone.md"), removed("gone.md"));
  EXPECT_TRUE(suppressed_->contains("gone.md"));
}

TEST_F(WorkerTest, OutsideEditRightAfterOwnWriteIsReported) {
  write("a.md", "saved");
  suppressed_->put("a.md", sha256_hex("saved"));
  EXPECT_EQ(handle("a.md"), std::nullopt);  // own write, accepted at 0
  EXPECT_EQ(handle("a.md"), std::nullopt);  // 50: the same write notified again (same content)

  clock_.advance(20ms);
  write("a.md", "edited elsewhere");
  EXPECT_EQ(handle("a.md"), changed("a.md"));  // 120: inside the window, yet other content
  EXPECT_EQ(handle("a.md"), std::nullopt);     // 170: an ordinary duplicate of that edit
}

TEST_F(WorkerTest, PresentFileThatCannotBeReadIsChanged) {
  fs::create_directory(dir_ / "folder.md");
  suppressed_->put("folder.md", sha256_hex(""));  // the empty hash never matches a real one
  EXPECT_EQ(handle("folder.md"), changed("folder.md"));
}

}  // namespace

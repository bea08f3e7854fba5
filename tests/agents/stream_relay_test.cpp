// The stream relay: bookkeeping before a terminal event goes out, the sign-in gate,
// the status cache, and the thread's life.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/agents/stream_relay.h"
#include "core/util/fd.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::rpc::StreamEvent;
using quillo_test::TempDir;

// Records each emitted event with what the agent runtime showed at that moment.
class WatchingApp final : public AppHandle {
 public:
  explicit WatchingApp(AgentRuntimeHandle state) : state_(std::move(state)) {}

  struct Seen {
    std::string payload;
    // Turns and slots keep their zeros when the state could not be locked, so a zero count means
    // something only together with lock_free.
    bool lock_free = false;   // the relay held no state lock while emitting
    std::size_t turns = 0;    // turn-lock entries
    std::size_t slots = 0;    // coding-agent slots
  };

  void emit(std::string_view name, std::string payload) override {
    Seen seen{std::move(payload)};
    // Tries for the state lock instead of waiting, so a relay that emits while holding it is
    // recorded as lock_free = false. The guard ends with this block, before mu_ is taken.
    if (auto s = quillo_test::try_agent_state(state_)) {
      seen.lock_free = true;
      seen.turns = (*s)->turn_locks.size();
      seen.slots = (*s)->pi_slots.size();
    }
    std::lock_guard lock(mu_);
    if (name == "agent:stream") seen_.push_back(std::move(seen));
  }
  void request_exit(int) override {}
  void destroy_main_window() override {}
  bool has_main_window() const override { return true; }
  void post_main(std::function<void()>) override {}

  // Returns a copy made under mu_, since emit may run on the relay's thread at the same time.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  AgentRuntimeHandle state_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

struct CountingStops : AgentProcesses {
  void shutdown_pi(PiSlot slot) override {
    std::lock_guard lock(mu);
    // One entry per slot, so a session with two slots appears twice.
    stopped.push_back(slot.session);
  }
  std::mutex mu;
  std::vector<std::string> stopped;
};

class StreamRelay : public ::testing::Test {
 protected:
  StreamRelay() { context_ = {app_, state_, stops_}; }

  // Holds the conversation's lock file for `session`, as a claimed turn does.
  void claim(const std::string& session) {
    int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The state now owns the descriptor. Erasing the map entry closes it, and that frees the
    // flock.
    quillo_test::agent_state(state_)->turn_locks.emplace(session, TurnLock(quillo_core::util::UniqueFd(fd)));
  }
  // Whether a new claim of the conversation would succeed now.
  bool claimable() {
    // A separate open has its own open file description, so flock conflicts with the claim even
    // within one process. A lock won here goes away when fd closes on return.
    quillo_core::util::UniqueFd fd(::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }
  void relay(const std::string& session, const std::string& kind, const std::string& data = "") {
    relay_event(context_, StreamEvent{session, kind, data});
  }

  TempDir tmp_;
  fs::path lock_file_ = tmp_ / "turn.lock";
  // Must stay above app_, whose initialiser takes state_; members are initialised in declaration
  // order.
  AgentRuntimeHandle state_ = std::make_shared<AgentRuntime>();
  std::shared_ptr<WatchingApp> app_ = std::make_shared<WatchingApp>(state_);
  std::shared_ptr<CountingStops> stops_ = std::make_shared<CountingStops>();
  RelayContext context_;
};

TEST_F(StreamRelay, EndsTheRequestBeforeItsTerminalEventGoesOut) {
  for (const char* kind : {"done", "error"}) {
    claim("s1");
    {
      auto s = quillo_test::agent_state(state_);
      // Two slots for the ending session and one for another: the end must stop s1 twice and leave
      // c.md in place.
      s->pi_slots["a.md"] = PiSlot{"s1"};
      s->pi_slots["b.md"] = PiSlot{"s1"};
      s->pi_slots["c.md"] = PiSlot{"s2"};
    }
    relay("s1", "text_delta", "Hel");
    // A text_delta is not terminal, so the turn lock is still held.
    EXPECT_FALSE(claimable());
    relay("s1", kind, "{}");
    EXPECT_TRUE(claimable()) << kind;
    relay("s1", kind);  // a second end releases nothing more

    auto seen = app_->seen();
    // The delta and both ends are all emitted; the repeated end only finds nothing left to release
    // or stop.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].payload, R"({"data":"Hel","kind":"text_delta","session_id":"s1"})");
    EXPECT_EQ((seen[0].turns), 1u);
    EXPECT_EQ(seen[1].payload, std::string(R"({"data":"{}","kind":")") + kind + R"(","session_id":"s1"})");
    EXPECT_TRUE(seen[1].lock_free);
    EXPECT_EQ(seen[1].turns, 0u);
    EXPECT_EQ(seen[1].slots, 1u);  // only the other session's slot is left
    EXPECT_EQ(stops_->stopped, (std::vector<std::string>{"s1", "s1"}));

    // The second round needs a clean start: leftover entries in stopped would make four instead of
    // two, and the old app would still hold three events. The context has its own pointer, so it
    // must be repointed as well.
    quillo_test::agent_state(state_)->pi_slots.clear();
    stops_->stopped.clear();
    app_ = std::make_shared<WatchingApp>(state_);
    context_.app = app_;
  }
}

TEST_F(StreamRelay, GatesSignInProgressAndClearsTheStatusCache) {
  auto cache_present = [&] { return quillo_test::agent_state(state_)->status_cache.has_value(); };
  auto generation = [&] { return quillo_test::agent_state(state_)->status_generation; };
  quillo_test::agent_state(state_)->status_cache = StatusCache{std::chrono::steady_clock::now(), {}};

  // Each of the two sign-in states is set alone, first a login in place, then a pending cancel, to
  // show that either one holds back provider-auth events. A held-back auth_done also leaves the
  // cache and the generation untouched.
  quillo_test::agent_state(state_)->gemini_login.emplace();
  relay("provider-auth", "auth_done");
  quillo_test::agent_state(state_)->gemini_login.reset();
  quillo_test::agent_state(state_)->gemini_pending.pending_cancel = std::make_shared<CancelToken>();
  relay("provider-auth", "auth_url", "https://x");
  EXPECT_TRUE(app_->seen().empty());
  EXPECT_TRUE(cache_present());
  EXPECT_EQ(generation(), 0u);

  quillo_test::agent_state(state_)->gemini_pending.pending_cancel.reset();
  // With both states cleared the event goes out, but an auth_url does not clear the cache; the
  // auth_done after it does, and moves the generation from 0 to 1.
  relay("provider-auth", "auth_url", "https://x");
  EXPECT_TRUE(cache_present());
  relay("provider-auth", "auth_done");
  EXPECT_FALSE(cache_present());
  EXPECT_EQ(generation(), 1u);
  relay("other", "auth_done");  // only sign-in progress clears it
  EXPECT_EQ(generation(), 1u);
  // The auth_url, the auth_done and the other session's auth_done; the two events held back
  // earlier are not sent later.
  ASSERT_EQ(app_->seen().size(), 3u);
  EXPECT_EQ(app_->seen()[1].payload, R"({"data":"","kind":"auth_done","session_id":"provider-auth"})");
}

TEST_F(StreamRelay, ThreadForwardsInOrderAndEndsWithItsLastSender) {
  auto [tx, rx] = quillo_core::rpc::stream_channel();
  // Counts the owners of the app without being one.
  std::weak_ptr<WatchingApp> watched = app_;
  spawn_stream_relay(context_, std::move(rx));
  // The fixture's context also owns the app. Unless it is emptied, the count below could not fall
  // to 1.
  context_ = {};
  {
    auto second = tx;
    // Even numbers go through tx and odd ones through second. Both feed the same channel from this
    // one thread, so the order of sending is the order expected at the end.
    for (int i = 0; i < 50; ++i) (i % 2 ? second : tx).send({"s", "text_delta", std::to_string(i)});
    // tx is declared outside this block and would keep the channel open; moving it into last makes
    // it end here together with second.
    auto last = std::move(tx);
  }  // every sender gone
  // The thread forwards what was queued, then ends and lets go of the application.
  std::shared_ptr<WatchingApp> app = std::move(app_);
  // A thread that never lets go fails the check after 20 seconds instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (watched.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(watched.use_count(), 1);
  auto seen = app->seen();
  // Read only after the thread has dropped the app, so all 50 queued events must have arrived by
  // now.
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(seen[i].payload, R"({"data":")" + std::to_string(i) + R"(","kind":"text_delta","session_id":"s"})");
  }
}

}  // namespace

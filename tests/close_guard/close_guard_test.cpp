// The close and quit guard as a state machine: every state and event of its table
// through fake application and reply sinks and a manual clock, the sequences that
// cross the terminate deadline, and its two commands through the registry.
#include "app/lifecycle/close_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/lifecycle/run_events.h"
#include "tests/support/headless.h"

namespace quillo_app::close_guard {

void PrintTo(const Guard::Flags& f, std::ostream* os) {
  *os << "{ready " << f.ready << ", pending " << f.pending << ", allowed " << f.allowed << ", exit " << f.exit_intent
      << ", awaiting " << f.awaiting_reply << ", generation " << f.reply_generation << "}";
}

}  // namespace quillo_app::close_guard

namespace {

using namespace quillo_app;
using namespace std::chrono_literals;
using close_guard::Guard;
using close_guard::TerminateAnswer;
using Flags = Guard::Flags;

// The application as the guard sees it; emit throws while the page cannot be reached.
class FakeApp final : public AppHandle {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    if (fail_emit) throw std::runtime_error("the event queue is gone");
    EXPECT_EQ(name, "quillo://before-close");
    EXPECT_EQ(payload_json, "null");
    ++events;
  }
  void request_exit(int code) override { exits.push_back(code); }
  void destroy_main_window() override {
    ++destroyed;
    window = false;
  }
  bool has_main_window() const override { return window; }
  void post_main(std::function<void()> task) override { task(); }

  bool fail_emit = false;
  bool window = true;
  int events = 0;
  int destroyed = 0;
  std::vector<int> exits;
};

// Terminate replies and the keys on their way to the page, on a clock that moves only
// when told.
class ManualReplies final : public close_guard::TerminateReplies, public close_guard::KeyOrder {
 public:
  void arm_deadline(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers_.push_back({now_ + delay, std::move(task)});
  }
  void terminate_now() override { ++yes; }
  void terminate_unconfirmed() override { ++no; }
  void after_keys(std::function<void()> reached) override { markers_.push_back(std::move(reached)); }
  // A page that takes keys has taken one more each time it is looked at.
  std::uint64_t keys_taken() override { return taking ? ++taken : taken; }
  std::uint64_t keys_left() override { return left; }
  void tell(close_guard::WaitNotice shown, std::uint64_t keys_left, std::function<void()> quit) override {
    using close_guard::WaitNotice;
    if (shown == WaitNotice::Stalled && notice != WaitNotice::Stalled) ++told;
    if (shown != WaitNotice::None && notice == WaitNotice::None) ++said;
    notice = shown;
    telling = shown == WaitNotice::Stalled;
    left_told = keys_left;
    quit_anyway = std::move(quit);
  }
  void arm_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
    arm_deadline(delay, std::move(task));
  }

  // The page takes every key sent so far: each marker sent behind them comes back, in
  // the order they were sent.
  void keys_reached() {
    auto markers = std::move(markers_);
    markers_.clear();
    for (auto& reached : markers) reached();
  }
  int markers_waiting() const { return static_cast<int>(markers_.size()); }

  // Moves the clock on, running each timer when its time comes, in the order they come.
  void advance(std::chrono::milliseconds by) {
    const std::chrono::milliseconds end = now_ + by;
    for (;;) {
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (next == timers_.end() || next->due > end) break;
      now_ = std::max(now_, next->due);
      auto task = std::move(next->task);
      timers_.erase(next);
      task();
    }
    now_ = end;
  }

  bool taking = true;    // the page takes the keys handed to it
  std::uint64_t taken = 0;
  std::uint64_t left = 7;  // keys the page has not taken
  close_guard::WaitNotice notice = close_guard::WaitNotice::None;  // what the window says
  bool telling = false;  // the window says the page has stopped, offering "Quit anyway"
  int told = 0;          // times it said so
  int said = 0;          // times the window began to say it waits
  std::uint64_t left_told = 0;
  std::function<void()> quit_anyway;
  int yes = 0;  // ended on the page's confirmation
  int no = 0;   // ended at the deadline, unconfirmed

 private:
  struct Timer {
    std::chrono::milliseconds due;
    std::function<void()> task;
  };
  std::chrono::milliseconds now_{0};
  std::vector<Timer> timers_;
  std::vector<std::function<void()>> markers_;
};

struct Machine {
  FakeApp app;
  ManualReplies replies;
  Guard guard;
  AgentRuntimeHandle runtime = new_agent_runtime();
  AgentProcesses agents;
  RunEvents run_events{runtime, agents, guard};

  explicit Machine(bool key_order = false) {
    guard.set_terminate_replies(&replies);
    if (key_order) guard.set_key_order(&replies);
  }
  // The exit request that follows confirm_close with the exit intent, as the shell
  // delivers it: true when it is held.
  bool deliver_exit_request() { return run_events.exit_requested(app); }
};

// ---- The table ----------------------------------------------------------------------

enum class Event { Close, Exit, Terminate, Ready, Confirm, Deadline, PageReset };

// The states of the table, reached through the guard's own operations.
void unarmed(Machine&) {}
void armed(Machine& m) { m.guard.ready(); }
void asked_window(Machine& m) {
  armed(m);
  m.guard.guard_close(m.app);
}
void asked_exit(Machine& m) {
  armed(m);
  m.guard.intercept_exit(m.app);
}
void terminate_waiting(Machine& m) {
  armed(m);
  EXPECT_EQ(m.guard.should_terminate(m.app), TerminateAnswer::Later);
}
void allowed(Machine& m) {
  asked_exit(m);
  m.guard.confirm_close(m.app);
}
void window_then_exit(Machine& m) {
  asked_window(m);
  m.guard.intercept_exit(m.app);
}

struct Row {
  const char* name;
  std::function<void(Machine&)> state;
  Event event;
  bool held;  // close, exit or terminate request held; otherwise ignored
  Flags after;
  int events = 0;     // before-close events sent by the event itself
  int exits = 0;      // exit requests made by it
  int destroyed = 0;  // windows destroyed by it
  int yes = 0, no = 0;  // ended confirmed, ended unconfirmed
  bool fail_emit = false;
  bool window = true;
  bool hook = true;
};

//                                             ready  pending allowed exit  awaiting gen
constexpr Flags kUnarmed{};
constexpr Flags kArmed{true, false, false, false, false, 0};
constexpr Flags kAskedWindow{true, true, false, false, false, 0};
constexpr Flags kAskedExit{true, true, false, true, false, 0};
constexpr Flags kTerminateWaiting{true, true, false, true, true, 1};
constexpr Flags kAllowed{true, false, true, true, false, 0};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {"unarmed: a close goes ahead", unarmed, Event::Close, false, kUnarmed},
      {"unarmed: an exit goes ahead", unarmed, Event::Exit, false, kUnarmed},
      {"unarmed: a terminate request ends the application", unarmed, Event::Terminate, false, kUnarmed},
      {"unarmed: close_guard_ready arms", unarmed, Event::Ready, false, kArmed},
      {"unarmed: confirm does nothing", unarmed, Event::Confirm, false, kUnarmed},
      {"armed: ready again changes nothing", armed, Event::Ready, false, kArmed},
      {"armed: a close asks and is held", armed, Event::Close, true, kAskedWindow, 1},
      {"armed: a close whose event is not sent goes ahead, flags stay", armed, Event::Close, false, kAskedWindow, 0, 0,
       0, 0, 0, true},
      {"armed: an exit asks and is held", armed, Event::Exit, true, kAskedExit, 1},
      {"armed: an exit whose event is not sent goes ahead, flags stay", armed, Event::Exit, false, kAskedExit, 0, 0, 0,
       0, 0, true},
      {"armed: an exit without the main window goes ahead", armed, Event::Exit, false, kArmed, 0, 0, 0, 0, 0, false,
       false},
      {"armed: a terminate request is deferred", armed, Event::Terminate, true, kTerminateWaiting, 1},
      {"armed: a terminate request whose event is not sent ends the application", armed, Event::Terminate, false,
       kAskedExit, 0, 0, 0, 0, 0, true},
      {"armed: without a terminate hook a terminate request ends the application", armed, Event::Terminate, false,
       kArmed, 0, 0, 0, 0, 0, false, true, false},
      {"armed: confirm with nothing pending does nothing", armed, Event::Confirm, false, kArmed},
      {"asked (window): an exit asks again with the exit intent", asked_window, Event::Exit, true, kAskedExit, 1},
      {"asked (exit): a close asks again with the window intent", asked_exit, Event::Close, true, kAskedWindow, 1},
      {"asked (window): a terminate request asks again and is deferred", asked_window, Event::Terminate, true,
       kTerminateWaiting, 1},
      {"asked (window): confirm destroys the window", asked_window, Event::Confirm, false,
       {true, false, true, false, false, 0}, 0, 0, 1},
      {"asked (exit): confirm exits with code 0", asked_exit, Event::Confirm, false, kAllowed, 0, 1},
      {"asked (window, then exit): confirm exits, the latest intent wins", window_then_exit, Event::Confirm, false,
       kAllowed, 0, 1},
      {"asked, terminate waiting: the deadline passes unconfirmed, the application ends", terminate_waiting,
       Event::Deadline, false, {true, true, false, true, false, 2}, 0, 0, 0, 0, 1},
      {"asked, terminate waiting: another terminate request neither asks nor defers again", terminate_waiting,
       Event::Terminate, true, kTerminateWaiting},
      {"asked, terminate waiting: confirm exits", terminate_waiting, Event::Confirm, false,
       {true, false, true, true, true, 1}, 0, 1},
      {"armed, not asked: the deadline does nothing", armed, Event::Deadline, false, kArmed},
      {"allowed: a close goes ahead", allowed, Event::Close, false, kAllowed},
      {"allowed: an exit goes ahead", allowed, Event::Exit, false, kAllowed},
      {"allowed: a terminate request ends the application", allowed, Event::Terminate, false, kAllowed},
      {"allowed: confirm does nothing", allowed, Event::Confirm, false, kAllowed},
      {"asked (window): the page reloads, ready and the question are cleared", asked_window, Event::PageReset, false,
       {false, false, false, false, false, 0}},
      {"asked, terminate waiting: the page reloads, the terminate request still waits", terminate_waiting,
       Event::PageReset, false, {false, false, false, true, true, 1}},
  };
  return rows;
}

TEST(CloseGuard, EveryStateAndEventOfTheTable) {
  for (const Row& row : table()) {
    SCOPED_TRACE(row.name);
    Machine m;
    if (!row.hook) m.guard.set_terminate_replies(nullptr);
    row.state(m);
    m.app.fail_emit = row.fail_emit;
    m.app.window = row.window;
    const int events = m.app.events, destroyed = m.app.destroyed, exits = static_cast<int>(m.app.exits.size());
    const int yes = m.replies.yes, no = m.replies.no;

    bool held = false;
    switch (row.event) {
      case Event::Close:
        held = m.guard.guard_close(m.app);
        break;
      case Event::Exit:
        held = m.guard.intercept_exit(m.app);
        break;
      case Event::Terminate:
        held = m.guard.should_terminate(m.app) == TerminateAnswer::Later;
        break;
      case Event::Ready:
        m.guard.ready();
        break;
      case Event::Confirm:
        m.guard.confirm_close(m.app);
        break;
      case Event::Deadline:
        m.replies.advance(close_guard::kTerminateDeadline);
        break;
      case Event::PageReset:
        m.guard.page_reset();
        break;
    }
    EXPECT_EQ(held, row.held);
    EXPECT_EQ(m.guard.flags(), row.after);
    EXPECT_EQ(m.app.events - events, row.events);
    EXPECT_EQ(static_cast<int>(m.app.exits.size()) - exits, row.exits);
    if (m.app.exits.size() > static_cast<size_t>(exits)) {
      EXPECT_EQ(m.app.exits.back(), 0);
    }
    EXPECT_EQ(m.app.destroyed - destroyed, row.destroyed);
    EXPECT_EQ(m.replies.yes - yes, row.yes);
    EXPECT_EQ(m.replies.no - no, row.no);
  }
}

// ---- Sequences ----------------------------------------------------------------------

TEST(CloseGuard, TwoQuitsThenOneConfirmExitOnce) {
  Machine m;
  m.guard.ready();
  EXPECT_TRUE(m.deliver_exit_request());
  EXPECT_TRUE(m.deliver_exit_request());
  EXPECT_EQ(m.app.events, 2);
  m.guard.confirm_close(m.app);
  m.guard.confirm_close(m.app);
  EXPECT_EQ(m.app.exits, std::vector<int>{0});
  // The exit request that confirmation makes is no longer held.
  EXPECT_FALSE(m.deliver_exit_request());
  EXPECT_EQ(m.app.events, 2);
  EXPECT_EQ(m.replies.yes, 0);
}

TEST(CloseGuard, ConfirmBeforeTheDeadlineAnswersOnceAndTheDeadlineThenDoesNothing) {
  Machine m;
  m.guard.ready();
  ASSERT_EQ(m.guard.should_terminate(m.app), TerminateAnswer::Later);
  m.replies.advance(close_guard::kTerminateDeadline - 1ms);
  EXPECT_EQ(m.replies.no, 0);
  m.guard.confirm_close(m.app);
  EXPECT_EQ(m.app.exits, std::vector<int>{0});
  // The exit request takes the waiting terminate request and answers it yes; that
  // answer ends the application, so the exit request itself is held.
  EXPECT_TRUE(m.deliver_exit_request());
  EXPECT_EQ(m.replies.yes, 1);
  EXPECT_EQ(m.guard.flags().reply_generation, 2u);
  m.replies.advance(1s);
  m.replies.advance(60s);
  EXPECT_EQ(m.replies.no, 0);
  EXPECT_FALSE(m.deliver_exit_request());
  EXPECT_EQ(m.replies.yes, 1);
}

// A terminate signal never waits on a person: a page that does not confirm (a conflict
// alert waiting for an answer, say) cannot hold it past the deadline, and signals
// that keep coming cannot put it off.
TEST(CloseGuard, ATerminateRequestEndsWithinTheDeadlineWhateverThePageDoes) {
  static_assert(close_guard::kTerminateDeadline <= 5s);
  Machine m;
  m.guard.ready();
  ASSERT_EQ(m.guard.should_terminate(m.app), TerminateAnswer::Later);
  EXPECT_EQ(m.app.events, 1);  // the page is asked once, to journal and save
  m.replies.advance(1s);
  ASSERT_EQ(m.guard.should_terminate(m.app), TerminateAnswer::Later);
  m.replies.advance(1s);
  m.guard.intercept_exit(m.app);  // a Quit meanwhile asks the page again, the end stands
  m.replies.advance(close_guard::kTerminateDeadline - 2s);
  EXPECT_EQ(m.replies.no, 1);
  EXPECT_EQ(m.replies.yes, 0);
  EXPECT_EQ(m.app.events, 2);
  // A late confirmation changes nothing more.
  m.guard.confirm_close(m.app);
  EXPECT_FALSE(m.deliver_exit_request());
  EXPECT_EQ(m.replies.yes + m.replies.no, 1);
}

TEST(CloseGuard, AReloadedPageMustArmAgain) {
  Machine m;
  m.guard.ready();
  EXPECT_TRUE(m.guard.guard_close(m.app));
  m.guard.page_reset();
  // The question of the old page is gone: its late confirmation does nothing, and the
  // new page has not armed the guard, so the window closes.
  m.guard.confirm_close(m.app);
  EXPECT_EQ(m.app.destroyed, 0);
  EXPECT_FALSE(m.guard.guard_close(m.app));
  EXPECT_FALSE(m.deliver_exit_request());
  m.guard.ready();
  EXPECT_TRUE(m.guard.guard_close(m.app));
  m.guard.confirm_close(m.app);
  EXPECT_EQ(m.app.destroyed, 1);
  EXPECT_EQ(m.app.events, 2);
}

// ---- Keys first -----------------------------------------------------------------------

// Each road to the end is held until the page has taken the keys typed before it; only
// then is the page asked, with the intent of the latest request.
TEST(CloseGuardKeys, EachRoadAsksOnlyOnceTheKeysReachedThePage) {
  enum class Road { Close, Exit, Terminate };
  for (Road road : {Road::Close, Road::Exit, Road::Terminate}) {
    SCOPED_TRACE(static_cast<int>(road));
    Machine m(true);
    m.guard.ready();
    bool held = road == Road::Close  ? m.guard.guard_close(m.app)
                : road == Road::Exit ? m.guard.intercept_exit(m.app)
                                     : m.guard.should_terminate(m.app) == TerminateAnswer::Later;
    EXPECT_TRUE(held);
    EXPECT_EQ(m.app.events, 0);
    EXPECT_TRUE(m.guard.flags().waiting_keys);
    EXPECT_FALSE(m.guard.flags().pending);
    // A terminate request's deadline has not started: the keys may take a while.
    m.replies.advance(close_guard::kTerminateDeadline);
    EXPECT_EQ(m.replies.no, 0);

    m.replies.keys_reached();
    EXPECT_EQ(m.app.events, 1);
    EXPECT_FALSE(m.guard.flags().waiting_keys);
    EXPECT_TRUE(m.guard.flags().pending);
    EXPECT_EQ(m.guard.flags().exit_intent, road != Road::Close);
    if (road == Road::Terminate) {
      // Its deadline started when the page was asked.
      m.replies.advance(close_guard::kTerminateDeadline - 1ms);
      EXPECT_EQ(m.replies.no, 0);
      m.replies.advance(1ms);
      EXPECT_EQ(m.replies.no, 1);
      continue;
    }
    // Time passing later asks nothing more.
    m.replies.advance(close_guard::kNoProgress * 2);
    EXPECT_EQ(m.app.events, 1);
    m.guard.confirm_close(m.app);
    EXPECT_EQ(m.app.destroyed, road == Road::Close ? 1 : 0);
    EXPECT_EQ(m.app.exits.size(), road == Road::Exit ? 1u : 0u);
    EXPECT_FALSE(m.deliver_exit_request());
  }
}

// A close or quit waits for as long as the page goes on taking keys, whatever the total
// time; a page that stops taking them leaves the window open with the writer told why,
// and the quit goes ahead once the keys are in. Nothing is asked without them.
TEST(CloseGuardKeys, AQuitWaitsWhileThePageTakesKeysAndSaysWhyOnceItStops) {
  using close_guard::kNoProgress;
  using close_guard::kProgressPoll;
  Machine m(true);
  m.guard.ready();
  EXPECT_TRUE(m.guard.intercept_exit(m.app));
  m.replies.advance(10min);
  EXPECT_EQ(m.app.events, 0);
  EXPECT_EQ(m.replies.told, 0);
  // It stops now and then, for less than the limit each time: still nothing said.
  for (int i = 0; i < 3; ++i) {
    m.replies.taking = false;
    m.replies.advance(kNoProgress - kProgressPoll);
    m.replies.taking = true;
    m.replies.advance(kProgressPoll);
  }
  EXPECT_EQ(m.replies.told, 0);
  m.replies.taking = false;
  m.replies.advance(kNoProgress);
  EXPECT_TRUE(m.replies.telling);
  m.replies.advance(10min);
  EXPECT_EQ(m.replies.told, 1);
  EXPECT_EQ(m.app.events, 0);
  EXPECT_TRUE(m.app.exits.empty());
  // Quit once more: it waits again, the message stays.
  EXPECT_TRUE(m.guard.intercept_exit(m.app));
  m.replies.advance(10min);
  EXPECT_EQ(m.app.events, 0);
  EXPECT_TRUE(m.replies.telling);
  // The keys come: the message goes, and the page is asked with every key in.
  m.replies.keys_reached();
  EXPECT_FALSE(m.replies.telling);
  EXPECT_EQ(m.app.events, 1);
  m.guard.confirm_close(m.app);
  EXPECT_EQ(m.app.exits, std::vector<int>{0});
  EXPECT_EQ(m.replies.told, 1);
}

// Every road says in the window that it waits once it has waited a second, with the keys
// left, and stops saying it once they are in.
TEST(CloseGuardKeys, AWaitOfASecondIsShownWithTheKeysLeft) {
  using close_guard::kProgressPoll;
  using close_guard::kSayWaiting;
  using close_guard::WaitNotice;
  enum class Road { Close, Exit, Terminate };
  for (Road road : {Road::Close, Road::Exit, Road::Terminate}) {
    SCOPED_TRACE(static_cast<int>(road));
    Machine m(true);
    m.guard.ready();
    m.replies.left = 12;
    EXPECT_TRUE(road == Road::Close  ? m.guard.guard_close(m.app)
                : road == Road::Exit ? m.guard.intercept_exit(m.app)
                                     : m.guard.should_terminate(m.app) == TerminateAnswer::Later);
    m.replies.advance(kSayWaiting - kProgressPoll);
    EXPECT_EQ(m.replies.notice, WaitNotice::None);
    m.replies.advance(kProgressPoll);
    EXPECT_EQ(m.replies.notice, WaitNotice::Saving);
    EXPECT_EQ(m.replies.left_told, 12u);
    m.replies.left = 3;
    m.replies.advance(kProgressPoll);
    EXPECT_EQ(m.replies.left_told, 3u);
    m.replies.keys_reached();
    EXPECT_EQ(m.replies.notice, WaitNotice::None);
    EXPECT_EQ(m.replies.said, 1);
    EXPECT_EQ(m.app.events, 1);
  }
}

// "Quit anyway", offered once the page has taken no key for a while: the page is asked
// once more (it journals what reached it), and the close or quit ends on its
// confirmation or after the terminate deadline, whichever comes first; keys that reach
// the page later ask nothing more.
TEST(CloseGuardKeys, QuitAnywayAsksOnceMoreAndEndsWithoutTheKeys) {
  using close_guard::kNoProgress;
  using close_guard::kProgressPoll;
  using close_guard::kTerminateDeadline;
  for (bool exit : {true, false}) {
    for (bool confirms : {false, true}) {
      SCOPED_TRACE(std::string(exit ? "quit" : "close") + (confirms ? ", confirmed" : ", unconfirmed"));
      Machine m(true);
      m.guard.ready();
      EXPECT_TRUE(exit ? m.guard.intercept_exit(m.app) : m.guard.guard_close(m.app));
      m.replies.taking = false;
      m.replies.advance(kNoProgress - kProgressPoll);
      EXPECT_FALSE(m.replies.telling);
      m.replies.advance(kProgressPoll);
      ASSERT_TRUE(m.replies.telling);
      ASSERT_TRUE(m.replies.quit_anyway);
      m.replies.quit_anyway();
      EXPECT_EQ(m.replies.notice, close_guard::WaitNotice::None);
      EXPECT_EQ(m.app.events, 1);
      EXPECT_TRUE(m.app.exits.empty());
      EXPECT_EQ(m.app.destroyed, 0);
      if (confirms) {
        m.guard.confirm_close(m.app);
      } else {
        m.replies.advance(kTerminateDeadline - 1ms);
        EXPECT_TRUE(m.app.exits.empty());
        EXPECT_EQ(m.app.destroyed, 0);
        m.replies.advance(1ms);
      }
      EXPECT_EQ(m.app.exits, exit ? std::vector<int>{0} : std::vector<int>{});
      EXPECT_EQ(m.app.destroyed, exit ? 0 : 1);
      if (exit) {
        EXPECT_FALSE(m.deliver_exit_request());
      }
      m.replies.keys_reached();
      m.replies.advance(kTerminateDeadline);
      EXPECT_EQ(m.app.events, 1);
      EXPECT_EQ(m.app.exits.size(), exit ? 1u : 0u);
    }
  }
}

// A terminate request waits for the keys as a quit does, within a bound of its own: the
// page is asked once it stops taking keys or once the bound passes, journals what reached
// it, and is asked once more if the rest comes before the end. It ends within its
// deadlines whatever the page does, and never offers to quit anyway.
TEST(CloseGuardKeys, ATerminateRequestWaitsForTheKeysWithinItsOwnBound) {
  using close_guard::kNoProgress;
  using close_guard::kProgressPoll;
  using close_guard::kTerminateDeadline;
  using close_guard::kTerminateKeysDeadline;
  for (bool taking : {true, false}) {
    SCOPED_TRACE(taking ? "the page takes keys throughout" : "the page has stopped");
    const auto asked_after = taking ? kTerminateKeysDeadline : std::chrono::seconds(kNoProgress);
    Machine m(true);
    m.guard.ready();
    m.replies.taking = taking;
    ASSERT_EQ(m.guard.should_terminate(m.app), TerminateAnswer::Later);
    m.replies.advance(asked_after - kProgressPoll);
    EXPECT_EQ(m.app.events, 0);
    m.replies.advance(kProgressPoll);
    EXPECT_EQ(m.app.events, 1);
    m.replies.keys_reached();
    EXPECT_EQ(m.app.events, 2);
    m.replies.keys_reached();  // nothing more on its way
    EXPECT_EQ(m.app.events, 2);
    m.replies.advance(kTerminateDeadline - 1ms);
    EXPECT_EQ(m.replies.no, 0);
    m.replies.advance(1ms);
    EXPECT_EQ(m.replies.no, 1);
    EXPECT_EQ(m.replies.told, 0);
    // Keys that come after the end ask nothing.
    m.replies.keys_reached();
    EXPECT_EQ(m.app.events, 2);
  }
}

// What happens when the keys have come but the page cannot be asked, and how requests
// and answers that cross the wait for the keys end.
TEST(CloseGuardKeys, RequestsAndAnswersWhileTheKeysAreOnTheirWay) {
  // The page went away meanwhile (reloaded, or its process ended): the close and the
  // exit go ahead without asking.
  for (bool exit : {false, true}) {
    Machine m(true);
    m.guard.ready();
    EXPECT_TRUE(exit ? m.guard.intercept_exit(m.app) : m.guard.guard_close(m.app));
    m.guard.page_reset();
    m.replies.keys_reached();
    EXPECT_EQ(m.app.events, 0);
    EXPECT_EQ(m.app.destroyed, exit ? 0 : 1);
    EXPECT_EQ(m.app.exits, exit ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_FALSE(m.deliver_exit_request());
  }

  // The event cannot be sent once the keys are in: the exit goes ahead, once.
  {
    Machine m(true);
    m.guard.ready();
    EXPECT_TRUE(m.guard.intercept_exit(m.app));
    m.app.fail_emit = true;
    m.replies.keys_reached();
    EXPECT_EQ(m.app.exits, std::vector<int>{0});
    EXPECT_FALSE(m.deliver_exit_request());
    m.app.fail_emit = false;
    EXPECT_TRUE(m.deliver_exit_request());  // a later Quit is asked again
  }

  // Ctrl+W, then Ctrl+Q before the keys came: each waits for the keys before it; the
  // page is asked once, with the latest intent.
  {
    Machine m(true);
    m.guard.ready();
    EXPECT_TRUE(m.guard.guard_close(m.app));
    EXPECT_TRUE(m.guard.intercept_exit(m.app));
    EXPECT_EQ(m.replies.markers_waiting(), 2);
    m.replies.keys_reached();
    EXPECT_EQ(m.app.events, 1);
    m.guard.confirm_close(m.app);
    EXPECT_EQ(m.app.exits, std::vector<int>{0});
    EXPECT_EQ(m.app.destroyed, 0);
  }

  // The page confirms an earlier question while a Quit waits for its keys: the
  // confirmation acts on the Quit, and the keys' coming asks nothing more.
  {
    Machine m(true);
    m.guard.ready();
    EXPECT_TRUE(m.guard.guard_close(m.app));
    m.replies.keys_reached();
    EXPECT_TRUE(m.guard.intercept_exit(m.app));
    m.guard.confirm_close(m.app);
    EXPECT_EQ(m.app.exits, std::vector<int>{0});
    m.replies.keys_reached();
    m.replies.advance(close_guard::kNoProgress * 2);
    EXPECT_EQ(m.app.events, 1);
    EXPECT_FALSE(m.deliver_exit_request());
  }
}

// ---- The commands -------------------------------------------------------------------

TEST(CloseGuardCommands, ReadyArmsAndConfirmAnswersNullInEveryCase) {
  quillo_test::Headless h;
  Guard& guard = *h.services().close_guard;

  auto confirm = h.dispatch("confirm_close");  // nothing pending
  EXPECT_TRUE(confirm.ok());
  EXPECT_EQ(confirm.value(), nullptr);
  EXPECT_FALSE(guard.guard_close(h.app()));  // not armed yet

  for (int i = 0; i < 2; ++i) {
    auto ready = h.dispatch("close_guard_ready");
    EXPECT_TRUE(ready.ok());
    EXPECT_EQ(ready.value(), nullptr);
  }
  EXPECT_TRUE(guard.guard_close(h.app()));
  ASSERT_EQ(h.app().events("quillo://before-close").size(), 1u);
  EXPECT_EQ(h.app().events("quillo://before-close")[0].payload, nullptr);

  confirm = h.dispatch("confirm_close");
  EXPECT_TRUE(confirm.ok());
  EXPECT_EQ(confirm.value(), nullptr);
  EXPECT_EQ(h.app().windows_destroyed(), 1);
  EXPECT_TRUE(h.app().exit_requests().empty());
  EXPECT_TRUE(guard.flags().allowed);
}

}  // namespace

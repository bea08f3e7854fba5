// The end of the application: the exit request through the close guard, and the exit
// that stops the agent processes in order, with the agent-runtime lock free while
// they stop.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/lifecycle/run_events.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"

namespace {

using namespace quillo_app;
using Sidecar = quillo_core::sidecar::Sidecar;

// Records each stop, and whether the agent-runtime lock was free at that moment.
class FakeAgents : public AgentProcesses {
 public:
  explicit FakeAgents(AgentRuntimeHandle state) : state_(std::move(state)) {}

  quillo_core::util::Outcome<void> cancel_gemini_operations(const AgentRuntimeHandle& state, AppHandle* app,
                                                            GoogleStop stop) override {
    // The text shows which stop was asked for and whether an application handle came with it. The
    // tests expect "gemini stop at exit" without " app", so the exit must pass a null handle.
    record(std::string("gemini") + (stop == GoogleStop::AllAtExit ? " stop at exit" : "") + (app ? " app" : ""));
    EXPECT_EQ(state, state_);
    // The step is recorded before the throw, so a failing stop still appears in the list. Without
    // the flag the call returns a failed outcome, so the other exit tests also cover an error that
    // is returned.
    if (fail_gemini) throw std::runtime_error("Google stop failed");
    return quillo_core::util::Outcome<void>::fail("an error the exit ignores");
  }
  void shutdown_host(std::shared_ptr<Sidecar> host) override {
    // Hosts are told apart by pointer, which is why plain default Sidecar objects are enough.
    record(host == host1 ? "host 1" : host == host2 ? "host 2" : "another host");
    if (fail_hosts) throw std::runtime_error("host stop failed");
  }
  void shutdown_pi(PiSlot) override { record("pi"); }

  std::vector<std::string> steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }
  bool lock_was_free() {
    std::lock_guard lock(mu_);
    return lock_free_;
  }

  std::shared_ptr<Sidecar> host1 = std::make_shared<Sidecar>();
  std::shared_ptr<Sidecar> host2 = std::make_shared<Sidecar>();
  bool fail_gemini = false;
  bool fail_hosts = false;

 private:
  // The lock counts as free when this thread gets it within 2 s (another thread may
  // hold it for a while; the exit path itself must not).
  void record(std::string step) {
    // The probe runs up to 200 times with 10 ms between tries, and before mu_ is taken, so mu_ is
    // not held during the wait.
    bool free = false;
    for (int i = 0; i < 200 && !free; ++i) {
      // The probe's result is a temporary, so whatever it holds is given up at the end of this
      // statement, before the sleep.
      free = quillo_test::try_agent_state(state_).has_value();
      if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(step));
    // One stop under a held lock turns this false for good; later free moments do not hide it.
    lock_free_ = lock_free_ && free;
  }

  AgentRuntimeHandle state_;
  std::mutex mu_;
  std::vector<std::string> steps_;
  bool lock_free_ = true;
};

class FakeGuard : public CloseGuard {
 public:
  bool intercept_exit(AppHandle&) override { return intercept; }
  bool answer_waiting_terminate(AppHandle&) override {
    // Counted so that a test can tell "asked and declined" from "not asked at all".
    ++terminate_answers;
    return hold_for_terminate;
  }
  bool intercept = false;
  bool hold_for_terminate = false;
  int terminate_answers = 0;
};

// The order of the members matters: agents is built from state, and events from all three members
// above it.
struct Exit {
  AgentRuntimeHandle state = std::make_shared<AgentRuntime>();
  FakeAgents agents{state};
  FakeGuard guard;
  RunEvents events{state, agents, guard};

  // Puts something to stop in each kind of slot. The lock is held only until the end of this
  // function, so the exit that follows can take it.
  void fill() {
    auto s = quillo_test::agent_state(state);
    s->host_slots[kAccountHostSlot] = agents.host1;
    s->host_slots[kApiKeyHostSlot] = agents.host2;
    // This Sidecar is neither host1 nor host2, so shutting it down as a host would be recorded as
    // "another host". The expected lists have no such step.
    s->host_slots[kGoogleHostSlot] = std::make_shared<Sidecar>();
    // Naming a key is enough to create its slot, and each slot gives one "pi" step.
    s->pi_slots["notes/a.md"];
    s->pi_slots["__documentless__"];
  }
};

TEST(Exit, StopsAgentProcessesInOrderWithTheLockFree) {
  Exit x;
  x.fill();
  x.events.exited();
  EXPECT_EQ(x.agents.steps(), (std::vector<std::string>{"gemini stop at exit", "host 1", "host 2", "pi", "pi"}));
  EXPECT_TRUE(x.agents.lock_was_free());
  auto s = quillo_test::agent_state(x.state);
  EXPECT_FALSE(s->host_slots[kAccountHostSlot]);
  EXPECT_FALSE(s->host_slots[kApiKeyHostSlot]);
  EXPECT_TRUE(s->pi_slots.empty());
}

TEST(Exit, BeforeAnyVaultOnlyTheGoogleStopRuns) {
  Exit x;
  x.events.exited();
  EXPECT_EQ(x.agents.steps(), std::vector<std::string>{"gemini stop at exit"});
}

TEST(Exit, WaitsForALockHolderThenStopsAfterUnlocking) {
  Exit x;
  x.fill();
  std::atomic<bool> held{false};
  // Starts at the latest possible time, so the comparison below fails unless the holder has really
  // set it.
  auto released = std::chrono::steady_clock::time_point::max();
  std::thread prompt([&] {
    auto s = quillo_test::agent_state(x.state);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Stamped while s still holds the lock, so the real unlocking comes slightly later than this
    // time.
    released = std::chrono::steady_clock::now();
  });
  while (!held) std::this_thread::yield();
  x.events.exited();
  // Taken before the join; otherwise the wait for the thread could make an exit that returned too
  // early look late enough.
  auto stopped = std::chrono::steady_clock::now();
  prompt.join();
  EXPECT_GE(stopped, released);
  // Five steps: the Google stop, two hosts and two pi slots.
  EXPECT_EQ(x.agents.steps().size(), 5u);
  EXPECT_TRUE(x.agents.lock_was_free());
}

TEST(Exit, FailuresDoNotStopTheRest) {
  Exit x;
  x.fill();
  x.agents.fail_gemini = true;
  x.agents.fail_hosts = true;
  x.events.exited();
  EXPECT_EQ(x.agents.steps(), (std::vector<std::string>{"gemini stop at exit", "host 1", "host 2", "pi", "pi"}));
}

TEST(Exit, PoisonedLockStillStopsEverything) {
  Exit x;
  x.fill();
  // The exception leaves the block while s holds the lock, and that is what poisons the state. The
  // check after it makes sure the test starts from a poisoned lock.
  try {
    auto s = quillo_test::agent_state(x.state);
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(x.state->poisoned());
  x.events.exited();
  EXPECT_EQ(x.agents.steps().size(), 5u);
}

TEST(ExitRequest, TheCloseGuardDecides) {
  quillo_test::RecordingApp app;
  // held is the answer expected from exit_requested. In the second case the count is 0: once the
  // guard intercepts the exit, the waiting terminate request is not consulted.
  struct Case {
    bool intercept, hold_for_terminate, held;
    int terminate_answers;
  } cases[] = {
      {false, false, false, 1},  // nothing waits: the exit goes ahead
      {true, false, true, 0},    // the page was asked to save first
      {false, true, true, 1},    // a waiting terminate request ends the application itself
  };
  for (const auto& c : cases) {
    // A new Exit for each case, so the count of terminate answers starts from zero.
    Exit x;
    x.guard.intercept = c.intercept;
    x.guard.hold_for_terminate = c.hold_for_terminate;
    EXPECT_EQ(x.events.exit_requested(app), c.held);
    EXPECT_EQ(x.guard.terminate_answers, c.terminate_answers);
  }
  // The default guard lets every close and exit through.
  CloseGuard open;
  Exit x;
  RunEvents events(x.state, x.agents, open);
  EXPECT_FALSE(events.exit_requested(app));
  EXPECT_FALSE(open.guard_close(app));
}

}  // namespace

// The cancellation tokens of agent requests: a cancel is honoured once, wherever it
// lands between the request's entry and its end, and an ended request leaves nothing.
#include <gtest/gtest.h>

#include <memory>

#include "app/agents/agent_state.h"

namespace {

using quillo_app::AgentRuntimeState;
using quillo_app::cancel_session;
using quillo_app::release_session;
using quillo_app::reserve_session;
using quillo_app::session_cancelled;

TEST(SessionCancel, ACancelIsHonouredOnceWhereverItLands) {
  AgentRuntimeState agents;

  // Before the request: its entry is refused, and a retry runs.
  cancel_session(agents, "early");
  EXPECT_FALSE(reserve_session(agents, "early"));
  auto retry = reserve_session(agents, "early");
  ASSERT_TRUE(retry);
  EXPECT_FALSE(session_cancelled(agents, "early", retry));
  release_session(agents, "early", retry);
  EXPECT_TRUE(agents.session_cancels.empty());

  // Between the reservation and an install: that install sees it; a cancel of
  // another session does not reach this one.
  auto running = reserve_session(agents, "running");
  cancel_session(agents, "other");
  EXPECT_FALSE(session_cancelled(agents, "running", running));
  cancel_session(agents, "running");
  EXPECT_TRUE(session_cancelled(agents, "running", running));
  release_session(agents, "running", running);
  EXPECT_EQ(agents.session_cancels.count("running"), 0u);
  EXPECT_TRUE(reserve_session(agents, "running"));

  // After the request's last look: the cancel is kept for the next request of the
  // session, as one that came first.
  auto late = reserve_session(agents, "late");
  cancel_session(agents, "late");
  release_session(agents, "late", late);
  EXPECT_FALSE(reserve_session(agents, "late"));

  // A request without a token is never cancelled.
  EXPECT_FALSE(session_cancelled(agents, "other", nullptr));
}

}  // namespace

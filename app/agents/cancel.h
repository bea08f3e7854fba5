#pragma once
// Stopping one agent request by its session id, also before it reached its runtime:
// the session's token is cancelled (a prompt that has not started is refused), every
// live agent host is asked to cancel it, and the coding agent serving it is aborted.
// Where the request still holds its conversation's turn, its coding agent is stopped
// and the turn ends before this returns.
#include <string>

#include "app/agents/agent_runtime.h"
#include "app/bridge/services.h"
#include "core/sidecar/sidecar.h"

namespace quillo_app {

// Asks `host` to cancel the session; false when it has exited or the request could
// not be written. Called without the agent-runtime lock.
bool host_cancels(quillo_core::sidecar::Sidecar& host, const std::string& session_id);

// Under the agent-runtime lock: cancel the session's token (cancel_session) and copy
// the slots' hosts. Without it: ask those hosts (host_cancels). Under it again: a host that did
// not take the request is taken out of its slot when the slot still holds it. After
// the lock: the hosts taken out are shut down in slot order, then the coding agent
// serving the session is stopped (stop_pi_session).
// A session that matches nothing is no error; nothing here fails.
void cancel_agent(const Services& services, const std::string& session_id);

// The coding agent serving the session (the first slot that does): its fixed grants
// end under the lock; it is aborted without the lock. One that holds a turn or does not take the abort is taken out of
// its slot (while the slot still holds it) and shut down after the lock, and the
// session's turn is released. Nothing serving the session is no error.
void stop_pi_session(const Services& services, const std::string& session_id);

}  // namespace quillo_app

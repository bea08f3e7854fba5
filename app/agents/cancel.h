#pragma once
// Stopping one agent request by its session id, also before it reached its runtime:
// the session is marked cancelled (a prompt that has not started is refused), every
// live agent host is asked to cancel it, and the coding agent serving it is aborted.
// Where the request still holds its conversation's turn, its coding agent is stopped
// and the turn ends before this returns.
#include <string>

#include "app/bridge/services.h"

namespace quillo_app {

// Steps under one hold of the application-state lock: mark, ask the hosts (a host
// that has exited or cannot take the request is taken out of its slot), abort the
// first coding agent serving the session. After the lock: the hosts taken out are
// shut down in slot order, then the coding agent taken out, and its turn is released.
// A session that matches nothing is no error; nothing here fails.
void cancel_agent(const Services& services, const std::string& session_id);

}  // namespace quillo_app

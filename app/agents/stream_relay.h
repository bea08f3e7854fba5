#pragma once
// The stream relay: one thread per runtime process that forwards the runtime's stream
// events, in order, to the front end as `agent:stream` events. Before a request's
// "done" or "error" goes out it stops the request's coding agents and ends its
// conversation turn, so the front end never sees the end of a request whose
// conversation is still held. Sign-in progress ("provider-auth") is dropped while a
// Google sign-in is running or reserved; a finished sign-in clears the account-status
// cache.
#include <memory>

#include "app/agents/agent_processes.h"
#include "app/agents/agent_runtime.h"
#include "app/bridge/app_handle.h"
#include "core/rpc/stream_event.h"

namespace quillo_app {

// What the relay works with.
struct RelayContext {
  std::shared_ptr<AppHandle> app;          // emits the events
  AgentRuntimeHandle state;                    // the bookkeeping
  std::shared_ptr<AgentProcesses> agents;  // stops coding-agent slots
};

// Starts the relay thread of one runtime's channel and returns at once. The thread
// ends once every sender is gone and the queued events were forwarded. A thread that
// cannot be started throws std::system_error.
void spawn_stream_relay(RelayContext context, quillo_core::rpc::StreamReceiver events);

// One event's treatment: the gate, the bookkeeping, then the emit. Never throws.
void relay_event(const RelayContext& context, const quillo_core::rpc::StreamEvent& event);

}  // namespace quillo_app

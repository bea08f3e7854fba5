#pragma once
// The agent host: one running agent-host process with its input, its sessions in
// flight and its granted scopes.
//
// PLACEHOLDER until the agent runtime is built: only the type exists, so that the
// application state can keep its three host slots and the exit path can take a host
// out of its slot and hand it to the agent-process shutdown (app/agents/agent_processes.h).
// The agent runtime replaces this file with the real process type.

namespace quillo_core::sidecar {

class Sidecar {};

}  // namespace quillo_core::sidecar

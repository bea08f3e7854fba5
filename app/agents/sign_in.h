#pragma once
// Provider sign-in progress and the Claude sign-in.
//
// The front end sees every sign-in as `agent:stream` events of the session
// "provider-auth". Each attempt takes a rising generation; the agent runtime
// records the generation of the attempt that owns the Claude sign-in record, and a
// thread of an attempt acts (emits, finishes) only while the record carries its
// generation. Whoever takes the record out of the state reports the end of the
// attempt, under the same lock, so nothing of an attempt reaches the front end after
// its end or after a newer attempt replaced it.
//
// The Claude sign-in is the Claude tool's own `auth login --claudeai`: its output
// lines become progress events (a sign-in link becomes auth_url and auth_prompt), the
// user's answer goes to its input, and once it has exited its status check decides
// between auth_done and auth_error.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/agents/agent_runtime.h"
#include "app/agents/agent_state.h"
#include "app/bridge/app_handle.h"
#include "app/bridge/services.h"
#include "core/accounts/runtimes.h"
#include "core/util/fd.h"
#include "core/util/outcome.h"

namespace quillo_app {

namespace rising_generation {
// The next generation to hand out; the first is 1.
inline std::atomic<std::uint64_t> NEXT{1};
// Takes a generation: 1, 2, 3, ..., never the same twice while the process lives.
inline std::uint64_t take() { return NEXT.fetch_add(1); }
}  // namespace rising_generation

inline constexpr const char* kSignInCancelled = "sign-in cancelled";
inline constexpr const char* kSignInTimedOut = "the sign-in timed out";
inline constexpr const char* kSignInIncomplete = "the sign-in did not complete";
inline constexpr const char* kSignInUrlInstructions =
    "Sign in to your Anthropic account in the browser, then return to Quillo.";
inline constexpr const char* kSignInCodeMessage = "If the browser asks you to copy a code, paste it here.";

// Emits one sign-in progress event: {session_id "provider-auth", kind, data}. A failed
// emit is ignored.
void emit_auth(AppHandle& app, std::string_view kind, const std::string& data);

// emit_auth under the agent-runtime lock, only while the Claude sign-in record
// carries `generation`; nothing on a poisoned lock.
void emit_owned(AgentRuntime& state, AppHandle& app, std::uint64_t generation, std::string_view kind,
                const std::string& data);

// The Claude account check: the tool, its account home, then its status; the error is
// the text to show.
quillo_core::util::Outcome<quillo_core::accounts::AccountMethod> claude_account(
    const quillo_core::accounts::Limits& limits = {});

// Starts a Claude sign-in, replacing (and silently ending) a running one. Answers
// once the tool runs; everything after that is reported through events.
quillo_core::util::Outcome<void> claude_login(const std::shared_ptr<AppHandle>& app, const AgentRuntimeHandle& state);

// Thread bodies of an attempt: one relay per output stream, and the completion.
void relay_login_output(quillo_core::util::UniqueFd pipe, std::shared_ptr<AppHandle> app, AgentRuntimeHandle state,
                        std::uint64_t generation);
void finish_claude_login(AgentRuntimeHandle state, std::shared_ptr<AppHandle> app, std::uint64_t generation);

// Takes the record out when it carries `generation`, clears the account-status cache
// and emits the final event, all under the lock; none otherwise (and on a poisoned
// lock).
std::optional<ClaudeLogin> finish_login(AgentRuntime& state, AppHandle& app, std::uint64_t generation,
                                        std::string_view kind, const std::string& data);

// Takes out any Claude sign-in record, clears the account-status cache and emits
// "sign-in cancelled", under the lock; the caller ends the record after it. None when
// there is no record (and on a poisoned lock).
std::optional<ClaudeLogin> cancel_login(AgentRuntime& state, AppHandle& app);

// Kills the tool (that process only, never once reaped), reaps it and closes its pipes.
void end_claude_login(ClaudeLogin login);

}  // namespace quillo_app

/*
 * Runs the Claude tool's sign-in as a child process and reports its progress to the front end.
 * claude_login starts the tool, stores it in the shared state under a new generation, and hands
 * the work to detached threads: a relay for each output pipe and one that waits for the end. The
 * threads reach the record only through AgentRuntime's methods, which lock the state and compare
 * generations. Whoever takes the record out emits the final event under that lock and ends the
 * child after releasing it, so an attempt gets at most one final event.
 */
#include "app/agents/sign_in.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "app/agents/host_prompt.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/agent_runtime.h"
#include "app/agents/agent_runtime.h"
#include "core/rpc/stream_event.h"
#include "core/util/child_process.h"
#include "core/util/json.h"
#include "core/util/unicode.h"

namespace quillo_app {

namespace accounts = quillo_core::accounts;
using quillo_core::util::json;
using quillo_core::util::Outcome;
using Clock = std::chrono::steady_clock;

namespace {

// The Claude sign-in record, taken out of the state.
std::optional<ClaudeLogin> take_record(AgentRuntimeState& agents) {
  std::optional<ClaudeLogin> taken;
  if (agents.claude_login) {
    // Moving from an optional leaves it engaged, so without the reset an emptied record would
    // still look like a running sign-in. The caller has to hold the state's lock.
    taken.emplace(std::move(*agents.claude_login));
    agents.claude_login.reset();
  }
  return taken;
}

bool owns(const AgentRuntimeState& agents, std::uint64_t generation) {
  return agents.claude_login && agents.claude_login->generation == generation;
}

// Starts a detached thread of an attempt; false when it could not be started.
template <class F>
bool start_thread(F&& body) {
  try {
    // The thread is detached and nobody joins it, so the body has to own or share everything it
    // uses.
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

void emit_auth(AppHandle& app, std::string_view kind, const std::string& data) {
  // Callers run this under the state's lock and on detached threads, where an escaping exception
  // would end the process.
  try {
    json payload = {{"session_id", quillo_core::rpc::kProviderAuthSession}, {"kind", kind}, {"data", data}};
    app.emit_value("agent:stream", payload);
  } catch (const std::exception&) {
    // An event that cannot be emitted is dropped.
  }
}

void emit_owned(AgentRuntime& state, AppHandle& app, std::uint64_t generation, std::string_view kind,
                const std::string& data) {
  // The generation check and the emit share one lock, so the attempt cannot end between them.
  state.speak_for_claude_sign_in(generation, [&] { emit_auth(app, kind, data); });
}

Outcome<std::optional<ClaudeLogin>> AgentRuntime::install_claude_sign_in(quillo_core::util::OwnedChild child,
                                                                        quillo_core::util::UniqueFd input,
                                                                        std::uint64_t& generation) {
  using Result = Outcome<std::optional<ClaudeLogin>>;
  auto locked = state_.lock();
  if (locked.poisoned()) return Result::fail(std::string(kAppLockPoisoned));
  // The old record is handed back instead of being ended here, so its child is not killed while
  // the lock is held.
  std::optional<ClaudeLogin> old = take_record(*locked);
  // Taken under the lock, so a record installed later carries a higher number. If generation 4 is
  // replaced by 5, the threads of 4 no longer match and stop acting. On a poisoned lock the
  // caller's value is left untouched.
  generation = rising_generation::take();
  locked->claude_login.emplace(ClaudeLogin{std::move(child), generation, std::move(input)});
  return Result::ok(std::move(old));
}

bool AgentRuntime::claude_sign_in_current(std::uint64_t generation) {
  auto locked = state_.lock();
  // The answer may be out of date as soon as the lock is released. It serves to stop a relay
  // early; emit_owned checks again before anything is sent.
  return !locked.poisoned() && owns(*locked, generation);
}

void AgentRuntime::speak_for_claude_sign_in(std::uint64_t generation, const std::function<void()>& speak) {
  auto locked = state_.lock();
  if (locked.poisoned() || !owns(*locked, generation)) return;
  // Runs with the lock held, so a slow callback holds up everyone else who needs the state.
  speak();
}

AgentRuntime::ClaudeChild AgentRuntime::poll_claude_sign_in(std::uint64_t generation) {
  auto locked = state_.lock();
  // A poisoned lock also counts as superseded, which makes the completion thread leave without an
  // event.
  if (locked.poisoned() || !owns(*locked, generation)) return ClaudeChild::Superseded;
  auto& child = locked->claude_login->child;
  switch (child.check()) {
    case quillo_core::util::OwnedChild::State::Exited:
      child.wait();  // reaped here, so nothing later signals it
      // The record stays in the state after an exit is seen; finish_claude_sign_in has to take it
      // out.
      return ClaudeChild::Exited;
    case quillo_core::util::OwnedChild::State::Gone:
      return ClaudeChild::Gone;
    default:
      return ClaudeChild::Running;
  }
}

std::optional<ClaudeLogin> AgentRuntime::finish_claude_sign_in(std::optional<std::uint64_t> generation,
                                                               const std::function<void()>& announce) {
  auto locked = state_.lock();
  if (locked.poisoned() || !locked->claude_login) return std::nullopt;
  // An empty generation matches whichever attempt is current, as cancelling needs; a given one has
  // to match exactly.
  if (generation && !owns(*locked, *generation)) return std::nullopt;
  std::optional<ClaudeLogin> taken = take_record(*locked);
  // The cache is cleared before the event goes out, so a front end that asks for the status on
  // hearing it does not get the old answer.
  invalidate_status(*locked);
  announce();
  return taken;
}

Outcome<accounts::AccountMethod> claude_account(const accounts::Limits& limits) {
  using Result = Outcome<accounts::AccountMethod>;
  auto claude = claude_binary();
  QUILLO_TRY(claude);
  auto home = claude_config_dir();
  QUILLO_TRY(home);
  auto status = accounts::claude_status(*claude, *home, limits);
  if (!status) return Result::fail(status.error.text());
  return Result::ok(*status);
}

Outcome<void> claude_login(const std::shared_ptr<AppHandle>& app, const AgentRuntimeHandle& state) {
  using Done = Outcome<void>;
  // 1-3. The tool, its account home, the started sign-in command.
  auto claude = claude_binary();
  QUILLO_TRY(claude);
  auto home = claude_config_dir();
  QUILLO_TRY(home);
  // An optional lets the spawn happen inside the try while the child and its pipes outlive it.
  std::optional<quillo_core::util::SpawnedChild> spawned;
  try {
    spawned.emplace(quillo_core::util::spawn_child(accounts::claude_login_command(*claude, *home)));
  } catch (const std::system_error& e) {
    return Done::fail("could not start Claude Code: " + e.code().message());
  }

  // 4, 5. The new record replaces any old one, under the lock.
  quillo_core::util::UniqueFd out = std::move(spawned->out);
  quillo_core::util::UniqueFd err = std::move(spawned->err);
  std::uint64_t generation = 0;
  // The child is killed when dropped, on a poisoned lock.
  auto installed = state->install_claude_sign_in(std::move(spawned->child), std::move(spawned->in), generation);
  QUILLO_TRY(installed);
  std::optional<ClaudeLogin> old = std::move(*installed);

  // 6. The old attempt ends without an event.
  if (old) end_claude_login(std::move(*old));

  // 7. Its threads. Without a completion thread nothing would ever end the attempt:
  //    it ends at once with the reason.
  for (quillo_core::util::UniqueFd* stream : {&out, &err}) {
    // A stream without a descriptor gets no relay.
    if (stream->get() < 0) continue;
    // The lambda takes over the pipe and copies the shared handles, since claude_login may return
    // before the thread runs; mutable lets it move the pipe on.
    start_thread([pipe = std::move(*stream), app, state, generation]() mutable {
      relay_login_output(std::move(pipe), app, state, generation);
    });
  }
  if (!start_thread([state, app, generation] { finish_claude_login(state, app, generation); })) {
    // The record may already have been cancelled or replaced. Then finish_login gives none, and
    // whoever took the record ends its child.
    if (auto taken = finish_login(*state, *app, generation, "auth_error", "the sign-in could not be followed")) {
      end_claude_login(std::move(*taken));
    }
  }
  return Done::ok();
}

void relay_login_output(quillo_core::util::UniqueFd pipe, std::shared_ptr<AppHandle> app, AgentRuntimeHandle state,
                        std::uint64_t generation) {
  // The reader is given the bare descriptor, so pipe has to stay alive until this function
  // returns.
  quillo_core::util::LineReader lines(pipe.get(), {.strip_cr = true, .require_utf8 = true});
  for (;;) {
    std::optional<std::string> line;
    try {
      line = lines.next();
    } catch (const std::exception&) {
      return;  // unreadable or not UTF-8: this stream is not relayed further
    }
    // The end of a stream says nothing about the outcome; the completion thread decides that.
    if (!line) return;
    if (!state->claude_sign_in_current(generation)) return;
    std::string_view text = quillo_core::util::trim_white_space(*line);
    if (text.empty()) continue;
    // A line with a link is replaced by two events, the link and then the request for a code. Each
    // emit checks the generation anew, so if the attempt ends in between, the second is dropped.
    if (auto link = accounts::url_in(text)) {
      emit_owned(*state, *app, generation, "auth_url",
                 quillo_core::util::dump(json{{"instructions", kSignInUrlInstructions}, {"url", *link}}));
      emit_owned(*state, *app, generation, "auth_prompt",
                 quillo_core::util::dump(json{
                     {"message", kSignInCodeMessage}, {"placeholder", "authorization code"}, {"type", "text"}}));
    } else {
      emit_owned(*state, *app, generation, "auth_progress", std::string(text));
    }
  }
}

void finish_claude_login(AgentRuntimeHandle state, std::shared_ptr<AppHandle> app, std::uint64_t generation) {
  const ClaudeLoginLimits& limits = state->login_limits().claude;
  // A steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = Clock::now() + limits.deadline;
  bool exited = false;
  for (;;) {
    // The child is polled before the clock is read, so a tool that has exited by the time the
    // deadline passes still gets its account check.
    const AgentRuntime::ClaudeChild seen = state->poll_claude_sign_in(generation);
    if (seen == AgentRuntime::ClaudeChild::Superseded) return;
    if (seen == AgentRuntime::ClaudeChild::Exited) {
      exited = true;
      break;
    }
    // Both cases leave exited false and share the ending below.
    if (seen == AgentRuntime::ClaudeChild::Gone || Clock::now() >= deadline) break;
    // Sleeps without the lock, so cancelling or starting another sign-in is not held up. An exit
    // may go unnoticed for about one poll interval.
    std::this_thread::sleep_for(limits.poll);
  }

  if (!exited) {
    if (auto taken = finish_login(*state, *app, generation, "auth_error", kSignInTimedOut)) {
      end_claude_login(std::move(*taken));
    }
    return;
  }
  // The exit status is not examined: the account check decides.
  auto account = claude_account(limits.status);
  std::string kind = "auth_error";
  std::string data;
  if (!account) {
    data = account.error;
  } else if (account->kind == accounts::AccountMethod::Kind::Account) {
    kind = "auth_done";
    data = "anthropic";
  } else {
    data = kSignInIncomplete;
  }
  // The poll has already reaped the child, so only its input is left to close and end_claude_login
  // is not needed.
  if (auto taken = finish_login(*state, *app, generation, kind, data)) taken->input.reset();
}

std::optional<ClaudeLogin> finish_login(AgentRuntime& state, AppHandle& app, std::uint64_t generation,
                                        std::string_view kind, const std::string& data) {
  return state.finish_claude_sign_in(generation, [&] { emit_auth(app, kind, data); });
}

std::optional<ClaudeLogin> cancel_login(AgentRuntime& state, AppHandle& app) {
  // The record is returned so that the caller can pass it to end_claude_login once the lock is
  // released.
  return state.finish_claude_sign_in(std::nullopt, [&] { emit_auth(app, "auth_error", kSignInCancelled); });
}

// Takes the record by value: the caller gives it up, and whatever it still holds is released on
// return.
void end_claude_login(ClaudeLogin login) {
  login.child.terminate();  // that process only; nothing once it was reaped
  login.input.reset();
}

}  // namespace quillo_app

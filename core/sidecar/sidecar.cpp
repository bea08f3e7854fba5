/*
 * Runs the agent host: starts it with piped input and output, sends it JSON-RPC lines, and serves
 * what it writes on a detached reader thread. Callers and the reader share the input, the process
 * and the set of sessions in flight, each behind its own mutex, and no code here holds two of
 * these at once. A session is in flight from just before its prompt is sent until a terminal
 * event, a cancel, a failed send or the host's end takes it out. Once shutdown has finished,
 * requests fail as they do on a default-built handle.
 */
#include "core/sidecar/sidecar.h"

#include <mutex>
#include <set>
#include <thread>

#include "core/brand_loom/scope.h"
#include "core/util/child_process.h"

namespace quillo_core::sidecar {

using util::json;

namespace detail {

// The host's standard input: the handle holds it strongly, the reader weakly, so the
// pipe closes once the handle lets go.
struct Input {
  std::mutex mu;
  util::UniqueFd fd;
  std::chrono::milliseconds limit;
};

struct Process {
  explicit Process(util::OwnedChild started) : child(std::move(started)) {}
  // Guards child, which the reader terminates while is_alive() and shutdown() may be checking it
  // from other threads.
  std::mutex mu;
  util::OwnedChild child;
};

struct InFlight {
  std::mutex mu;
  // Sessions still here when the output ends each get a kExitedEarly error event, so one that
  // ended or was cancelled must be erased first.
  std::set<std::string> sessions;
};

struct Shared {
  std::shared_ptr<Input> input;
  std::shared_ptr<Process> process;
  std::shared_ptr<InFlight> in_flight;
  std::shared_ptr<rpc::Dispatcher> dispatcher;
};

}  // namespace detail

namespace {

// Writes one line whole under the input lock. Throws std::system_error.
void write_line(detail::Input& input, const std::string& text) {
  // Held for the whole write, so a request and a tool reply cannot mix within a line. The limit
  // bounds the write alone: a second writer may first wait here for the one before it.
  std::lock_guard lock(input.mu);
  if (input.fd.get() < 0) throw std::system_error(std::make_error_code(std::errc::broken_pipe));
  util::write_within(input.fd.get(), text + "\n", input.limit);
}

// The output reader: serves the host's lines until its output ends, then stops the
// host and ends every session still in flight.
void read_output(util::UniqueFd out, std::weak_ptr<detail::Input> weak_input, std::shared_ptr<detail::Process> process,
                 std::shared_ptr<detail::InFlight> in_flight, std::shared_ptr<rpc::Dispatcher> dispatcher,
                 rpc::StreamSender events) {
  util::LineReader reader(out.get(), {.strip_cr = false, .require_utf8 = true});
  try {
    while (auto line = reader.next()) {
      // Each line is read once, and its text let go before it is served: a generated
      // image comes as one line of many megabytes.
      std::optional<std::string> reply;
      if (auto message = rpc::Dispatcher::read_message(*line)) {
        *line = std::string();
        if (auto session = terminal_session(*message)) {
          std::lock_guard lock(in_flight->mu);
          // Taken out before the event is handled, so a host that dies right after its "done" does
          // not also give the session an error event.
          in_flight->sessions.erase(*session);
          dispatcher->end_reference_session(*session);
        }
        reply = dispatcher->handle_message(std::move(*message));
      } else {
        reply = dispatcher->handle_line(*line);  // the parse error's answer
      }
      if (!reply) continue;
      // Strong only while this reply is written. Nothing comes back once shutdown() has let go of
      // the input, and the loop ends.
      auto input = weak_input.lock();
      if (!input) break;
      write_line(*input, *reply);
    }
  } catch (const std::exception&) {
    // A read error, a line that is not UTF-8 or a failed reply: the host is done.
  }
  out.reset();
  {
    // Reached after a read or reply failure too, when the host may still be running.
    std::lock_guard lock(process->mu);
    process->child.terminate();
  }
  std::set<std::string> left;
  {
    std::lock_guard lock(in_flight->mu);
    // Takes the whole set in one step, so the dispatcher and the event sender are called without
    // the lock.
    left.swap(in_flight->sessions);
  }
  for (const auto& session : left) {
    dispatcher->end_reference_session(session);
    events.send(rpc::StreamEvent{session, "error", kExitedEarly});
  }
}

}  // namespace

std::string write_error_text(const std::system_error& e) {
  if (e.code() == std::errc::timed_out) return kStoppedReading;
  return e.code().message();
}

// Example: {"method":"event.stream","params":{"kind":"done","session_id":"s1"}} gives "s1"; the
// same with an "id", or with another kind, gives nothing.
std::optional<std::string> terminal_session(const json& message) {
  // A message with an id is a call, never an event (the dispatcher answers it and
  // relays nothing), so it ends no session either.
  if (!message.is_object() || message.contains("id")) return std::nullopt;
  auto method = message.find("method");
  if (method == message.end() || *method != "event.stream") return std::nullopt;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::nullopt;
  auto kind = params->find("kind");
  if (kind == params->end() || !(*kind == "done" || *kind == "error")) return std::nullopt;
  auto session = params->find("session_id");
  if (session == params->end() || !session->is_string()) return std::nullopt;
  return session->get<std::string>();
}

std::shared_ptr<Sidecar> Sidecar::spawn(const SidecarConfig& config, std::shared_ptr<rpc::Dispatcher> dispatcher,
                                        rpc::StreamSender events) {
  util::ChildCommand command;
  command.program = config.program;
  command.args = config.arguments;
  command.removed = config.removed_variables;
  command.added = config.added_variables;
  command.cwd = config.working_folder;
  // A group of its own lets the host be ended together with the processes it started, without
  // touching Quillo's group.
  command.new_group = true;
  command.in = util::Stdio::Pipe;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Inherit;
  std::optional<util::SpawnedChild> started;
  try {
    started.emplace(util::spawn_child(command));
  } catch (const std::system_error& e) {
    throw SidecarError::spawn(e.code().message());
  }

  std::shared_ptr<Sidecar> host(new Sidecar());
  // Read before the child is moved into the shared process below.
  host->pid_ = started->child.pid();
  auto shared = std::make_shared<detail::Shared>();
  shared->input = std::make_shared<detail::Input>();
  shared->input->fd = std::move(started->in);
  shared->input->limit = config.input_limit;
  shared->process = std::make_shared<detail::Process>(std::move(started->child));
  shared->in_flight = std::make_shared<detail::InFlight>();
  shared->dispatcher = std::move(dispatcher);
  // Nobody joins this thread, so it is given its own pointers rather than Shared: a strong one to
  // Shared would keep the input open and the host would not see its end.
  std::thread(read_output, std::move(started->out), std::weak_ptr<detail::Input>(shared->input), shared->process,
              shared->in_flight, shared->dispatcher, std::move(events))
      .detach();
  host->shared_ = std::move(shared);
  return host;
}

Sidecar::~Sidecar() = default;

void Sidecar::call(std::string_view method, const json& params) {
  if (!shared_) throw SidecarError::not_running();
  // Atomic, so calls from several threads get distinct ids: 1000000, then 1000001 and so on.
  const std::uint64_t id = next_id_.fetch_add(1);
  json request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  try {
    write_line(*shared_->input, util::dump(request));
  } catch (const std::system_error& e) {
    throw SidecarError::io(write_error_text(e));
  }
}

void Sidecar::prompt_with(const std::string& session_id, const std::string& prompt,
                          const std::optional<std::string>& doc_id, const json& params) {
  if (!shared_) throw SidecarError::not_running();
  json object{{"session_id", session_id}, {"prompt", prompt}, {"doc_id", doc_id ? json(*doc_id) : json(nullptr)}};
  if (params.is_object()) {
    // A field in params replaces the one of the same name set above: {"doc_id":"b"} sends "b"
    // whatever doc_id was passed.
    for (const auto& [name, value] : params.items()) object[name] = value;
  }
  std::vector<std::string> references;
  if (auto it = object.find("reference_paths"); it != object.end() && it->is_array()) {
    for (const auto& item : *it) {
      // Entries that are not text are passed over; a missing or non-array field grants an empty
      // list.
      if (item.is_string()) references.push_back(item.get<std::string>());
    }
  }
  std::optional<brand_loom::BrandLoomScope> scope;
  if (auto it = object.find("brand_loom_scope"); it != object.end() && !it->is_null()) {
    try {
      scope = brand_loom::scope_from_json(*it);
    } catch (const std::exception&) {
      // Thrown before anything is granted or registered, so there is nothing to undo.
      throw SidecarError::io("Invalid Brand Loom request scope");
    }
  }
  const rpc::Dispatcher& dispatcher = *shared_->dispatcher;
  // Grants and registration come before the send: the host may call a tool or finish as soon as it
  // has the line, and the reader must find them in place.
  if (scope) dispatcher.allow_session_brand_loom(session_id, std::move(*scope));
  dispatcher.allow_session_references(session_id, std::move(references));
  {
    std::lock_guard lock(shared_->in_flight->mu);
    shared_->in_flight->sessions.insert(session_id);
  }
  try {
    // The in-flight lock is released by now; the handler below takes it again, and the mutex is
    // not recursive.
    call("agent.prompt", object);
  } catch (const SidecarError&) {
    {
      std::lock_guard lock(shared_->in_flight->mu);
      shared_->in_flight->sessions.erase(session_id);
    }
    dispatcher.end_reference_session(session_id);
    throw;
  }
}

void Sidecar::cancel(const std::string& session_id) {
  if (!shared_) throw SidecarError::not_running();
  // Ended before the request is written, so the grants are gone even when the write fails. With
  // the session out of flight, the host's end sends no error event for it.
  shared_->dispatcher->end_reference_session(session_id);
  {
    std::lock_guard lock(shared_->in_flight->mu);
    shared_->in_flight->sessions.erase(session_id);
  }
  call("agent.cancel", json{{"session_id", session_id}});
}

bool Sidecar::is_alive() {
  if (!shared_) return false;
  std::lock_guard lock(shared_->process->mu);
  return shared_->process->child.alive();
}

// Leaves the set untouched, so the reader still reports these sessions when the host ends.
void Sidecar::revoke_all_scopes() {
  if (!shared_) return;
  std::lock_guard lock(shared_->in_flight->mu);
  for (const auto& session : shared_->in_flight->sessions) shared_->dispatcher->end_reference_session(session);
}

void Sidecar::shutdown() {
  if (!shared_) return;
  revoke_all_scopes();
  // A reply the reader is writing finishes first; then the pipe closes with the last
  // strong holder.
  { std::lock_guard lock(shared_->input->mu); }
  shared_->input.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      // Taken anew on each pass and free during the 20 ms sleep, so the reader can terminate the
      // child meanwhile.
      std::lock_guard lock(shared_->process->mu);
      util::OwnedChild& child = shared_->process->child;
      auto state = child.check();
      if (state == util::OwnedChild::State::Gone) break;
      // An exited host is terminated at once instead of waiting out the 2 s; one still running
      // gets that only at the deadline.
      if (state == util::OwnedChild::State::Exited || std::chrono::steady_clock::now() >= deadline) {
        child.terminate();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Makes later calls find no process. The reader keeps its own pointers and may still be sending
  // the last error events after this returns.
  shared_.reset();
}

std::vector<std::string> Sidecar::in_flight() const {
  if (!shared_) return {};
  std::lock_guard lock(shared_->in_flight->mu);
  // A copy made under the lock, sorted as the set is; sessions may end as soon as it is returned.
  return {shared_->in_flight->sessions.begin(), shared_->in_flight->sessions.end()};
}

}  // namespace quillo_core::sidecar

/*
 * Runs the pi agent as a child process and exchanges JSON lines with it: commands go to its input,
 * and its output lines become stream events. PiEngine::spawn starts the child and a detached
 * read_loop thread. They share a SessionState, whose `current` names the session that output
 * belongs to, and a channel of session acknowledgements. prompt sets `current`, and read_loop
 * clears it when the turn settles or fails, so lines in between turns are dropped. list_models
 * uses a short-lived child of its own.
 */
#include "core/pi_rpc/pi_rpc.h"

#include <thread>

#include "core/util/strict_json.h"
#include "core/util/unicode.h"

namespace quillo_core::pi_rpc {

using util::json;

namespace {

constexpr const char* kProviderError = "provider error";

// The member `name` of an object, or null.
const json& member(const json& object, const char* name) {
  // Static so that a reference to it can be returned. Calls can then be nested, with a missing
  // step at any depth giving null.
  static const json null;
  if (!object.is_object()) return null;
  auto it = object.find(name);
  return it == object.end() ? null : *it;
}

std::string string_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// One output line as JSON: null for a line that is not JSON, and for one nesting
// deeper than the strict reader's cap, since a translated event copies and writes
// parts of the line by recursion (a hostile line of a few megabytes would overflow
// the reader's stack). A repeated member keeps its last value.
json read_line(std::string_view line) {
  try {
    return util::parse_json_noting_repeats(line).value;
  } catch (const util::StrictJsonError&) {
    return nullptr;
  }
}

// Not the opposite of is_false: a missing or non-boolean value is neither. A response without
// `success` is thus a refusal to session_ack but no error to translate_pi_event.
bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }
bool is_false(const json& value) { return value.is_boolean() && !value.get<bool>(); }

PiEvent context_status(const char* state, const char* message, const json* usage = nullptr) {
  json status{{"message", message}, {"state", state}};
  // A null pointer leaves the key out, while a pointer to a JSON null writes "usage": null, as
  // happens when compaction_end carries no usage.
  if (usage) status["usage"] = *usage;
  return {PiEvent::Kind::ContextStatus, util::dump(status)};
}

// The error of a message that stopped with an error: its errorMessage, else the text
// of its first text block.
std::string message_error(const json& message) {
  const json& error_message = member(message, "errorMessage");
  // An errorMessage that is an empty string ends the search too, and gives the fallback text.
  if (error_message.is_string()) return error_text(error_message);
  const json& content = member(message, "content");
  if (content.is_array()) {
    for (const auto& block : content) {
      if (member(block, "type") == "text" && member(block, "text").is_string()) return error_text(block["text"]);
    }
  }
  return error_text(json());
}

// The base shared by the engine and list_models, which add their own arguments. The error stream
// is inherited, so only the output pipe needs a reader.
util::ChildCommand agent_command(const std::filesystem::path& program, const std::filesystem::path& agent_dir) {
  util::ChildCommand command;
  command.program = program;
  command.args = {"--mode",      "rpc",           "--no-builtin-tools",    "--no-extensions", "--no-skills",
                  "--no-prompt-templates", "--no-themes", "--no-context-files", "--no-approve"};
  command.added = {{"PI_CODING_AGENT_DIR", agent_dir.string()}, {"PI_SKIP_VERSION_CHECK", "1"}, {"PI_TELEMETRY", "0"}};
  command.in = util::Stdio::Pipe;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Inherit;
  return command;
}

util::SpawnedChild start(const util::ChildCommand& command) {
  try {
    return util::spawn_child(command);
  } catch (const std::system_error& e) {
    throw SidecarError::spawn(e.code().message());
  }
}

void write_within(int fd, const std::string& line, std::chrono::milliseconds limit) {
  try {
    // Having no open input is reported like a pipe the child has closed, so callers meet one kind
    // of error.
    if (fd < 0) throw std::system_error(std::make_error_code(std::errc::broken_pipe));
    util::write_within(fd, line, limit);
  } catch (const std::system_error& e) {
    throw SidecarError::io(sidecar::write_error_text(e));
  }
}

}  // namespace

std::string prompt_message(std::string_view prompt, const std::optional<std::string>& doc_id) {
  std::string text =
      doc_id ? "The active document id is \"" + *doc_id + "\"." : std::string("No document is active.");
  text += "\n\n";
  text += kWorkingRules;
  text += "\n\n";
  text += prompt;
  return text;
}

std::string prompt_line(std::string_view prompt, const std::optional<std::string>& doc_id) {
  // JSON escapes line breaks inside strings, so a prompt of several lines is still one command,
  // ended by the final "\n".
  return util::dump(json{{"message", prompt_message(prompt, doc_id)}, {"type", "prompt"}}) + "\n";
}

std::string new_session_line(std::string_view id) { return util::dump(json{{"id", id}, {"type", "new_session"}}) + "\n"; }

std::string error_text(const json& value) {
  // An empty text counts as none, so the user does not get a blank error.
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return kProviderError;
}

// Nothing is returned for a line that is no answer to new_session, and read_loop then translates
// it. A refusal is still an acknowledgement, with `error` set.
std::optional<SessionAck> session_ack(std::string_view line) {
  json value = read_line(line);
  if (member(value, "type") != "response" || member(value, "command") != "new_session") return std::nullopt;
  SessionAck ack;
  if (const json& id = member(value, "id"); id.is_string()) ack.id = id.get<std::string>();
  if (!is_true(member(value, "success"))) ack.error = error_text(member(value, "error"));
  return ack;
}

void await_session(util::Receiver<SessionAck>& acks, const std::string& expected, std::chrono::milliseconds timeout) {
  // Fixed once, so skipped acknowledgements do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    std::optional<SessionAck> ack;
    if (left > std::chrono::steady_clock::duration::zero()) ack = acks.receive_for(left);
    if (!ack) {
      // Tested before the deadline, so a child that has gone is reported as such even if time ran
      // out as well.
      if (acks.closed()) throw SidecarError::io(sidecar::kExitedEarly);
      if (std::chrono::steady_clock::now() >= deadline) throw SidecarError::io(kNoAck);
      continue;
    }
    // Skips a late answer to an earlier request, such as "quillo-session-3" while waiting for
    // "quillo-session-4". An answer without an id is taken as the one awaited.
    if (ack->id && *ack->id != expected) continue;
    if (ack->error) throw SidecarError::io("pi refused a new session: " + *ack->error);
    return;
  }
}

std::optional<PiEvent> translate_pi_event(std::string_view line) {
  return translate_pi_event(read_line(line));
}

// Maps one output line to at most one event; nothing is returned for a line that has no event to
// show. It keeps no state, so rules that span several lines, such as holding back a model error,
// are in read_loop.
std::optional<PiEvent> translate_pi_event(const json& line) {
  const json& type_value = member(line, "type");
  if (!type_value.is_string()) return std::nullopt;
  const std::string& type = type_value.get_ref<const std::string&>();
  using Kind = PiEvent::Kind;
  if (type == "response") {
    const json& command = member(line, "command");
    // PiEngine::prompt sends these two commands without waiting for an answer, so a refusal
    // surfaces here as an event.
    if ((command == "prompt" || command == "set_auto_compaction") && is_false(member(line, "success"))) {
      return PiEvent{Kind::Error, error_text(member(line, "error"))};
    }
    return std::nullopt;
  }
  if (type == "agent_start") return context_status("ready", "Conversation context is ready.");
  if (type == "message_end") {
    const json& message = member(line, "message");
    if (member(message, "stopReason") == "error") return PiEvent{Kind::Error, message_error(message)};
    return std::nullopt;
  }
  if (type == "agent_settled") return PiEvent{Kind::Settled, ""};
  if (type == "message_update") {
    const json& event = member(line, "assistantMessageEvent");
    const json& event_type = member(event, "type");
    if (event_type == "toolcall_start") return PiEvent{Kind::ToolStart, string_or_empty(member(event, "toolName"))};
    // Text is taken whole at the end of its block; other update types give no event, so the same
    // text isn't sent twice.
    if (event_type == "text_end") return PiEvent{Kind::Text, string_or_empty(member(event, "content"))};
    return std::nullopt;
  }
  if (type == "compaction_start") return context_status("compacting", "Summarizing earlier conversation\u2026");
  if (type == "summarization_retry_scheduled" || type == "summarization_retry_attempt_start") {
    return context_status("compacting", "Retrying conversation summarization\u2026");
  }
  if (type == "compaction_end") {
    const json& error_message = member(line, "errorMessage");
    // Comes before the `aborted` test, so a line with both is an error, and an error event ends
    // the session in read_loop.
    if (error_message.is_string()) {
      return PiEvent{Kind::Error, "Could not summarize earlier conversation: " + error_message.get<std::string>()};
    }
    if (is_true(member(line, "aborted"))) {
      return context_status("ready", "Conversation summarization stopped. Existing history was kept.");
    }
    const json& usage = member(member(line, "result"), "usage");
    return context_status("ready",
                          is_true(member(line, "willRetry")) ? "Earlier conversation summarized. Continuing the request\u2026"
                                                              : "Conversation context is ready.",
                          &usage);
  }
  if (type == "auto_retry_end") {
    if (is_false(member(line, "success"))) return PiEvent{Kind::Error, error_text(member(line, "finalError"))};
    return std::nullopt;
  }
  if (type == "extension_error") return PiEvent{Kind::Error, error_text(member(line, "error"))};
  // A notice of an extension (the tool extension's note of a user extension it left out).
  if (type == "extension_ui_request" && member(line, "method") == "notify" && member(line, "message").is_string()) {
    return PiEvent{Kind::ContextStatus,
                   util::dump(json{{"message", member(line, "message")}, {"state", "notice"}})};
  }
  return std::nullopt;
}

const char* stream_kind(PiEvent::Kind kind) {
  switch (kind) {
    case PiEvent::Kind::Text:
      return "text";
    case PiEvent::Kind::ToolStart:
      return "tool_use";
    case PiEvent::Kind::Settled:
      return "done";
    case PiEvent::Kind::Error:
      return "error";
    case PiEvent::Kind::ContextStatus:
      return "context_status";
  }
  return "error";
}

// Runs on its own thread until the output ends or an event can't be sent. It owns the output
// descriptor and a share of the state, so neither depends on the engine still existing.
void read_loop(util::UniqueFd out, std::shared_ptr<SessionState> state, rpc::StreamSender events,
               util::Sender<SessionAck> acks) {
  util::LineReader reader(out.get(), {.strip_cr = true, .require_utf8 = true});
  // A model error waits for the end of its session: a later successful message of the
  // same session (a retry) discards it.
  struct Held {
    std::string session;
    std::string text;
  };
  std::optional<Held> held;
  try {
    while (auto line = reader.next()) {
      // Handled before `current` is looked at, because prompt waits for the acknowledgement before
      // it sets `current`.
      if (auto ack = session_ack(*line)) {
        acks.send(std::move(*ack));
        continue;
      }
      json value = read_line(*line);
      std::optional<PiEvent> event = translate_pi_event(value);
      std::string session;
      {
        std::lock_guard lock(state->mu);
        // With no session open, as after an abort or a closing event, the line belongs to nobody
        // and is dropped.
        if (!state->current) continue;
        session = *state->current;
        // An error held for one session must not be reported as the end of another.
        if (held && held->session != session) held.reset();
        const bool message_end = member(value, "type") == "message_end";
        const json& stop = member(member(value, "message"), "stopReason");
        // The error is kept back and `current` stays set, so events of a retry still reach the
        // session. If a message then ends with "stop", the held error is dropped and settling
        // sends "done"; if none does, settling sends the held error instead.
        if (message_end && stop == "error" && event && event->kind == PiEvent::Kind::Error) {
          held = Held{session, std::move(event->data)};
          continue;
        }
        if (message_end && (stop == "toolUse" || stop == "stop")) held.reset();
        if (!event) continue;
        if (event->kind == PiEvent::Kind::Settled) {
          if (held) {
            // Replaces the settled event, so the session gets one closing event and not both
            // "error" and "done".
            event = PiEvent{PiEvent::Kind::Error, std::move(held->text)};
            held.reset();
          }
          // Cleared under the same lock that matched the line to its session, so a session set by
          // a later prompt can't be cleared by this line.
          state->current.reset();
        } else if (event->kind == PiEvent::Kind::Error) {
          state->current.reset();
        }
      }
      // Sent after the lock is released, so a slow receiver does not block prompt or abort on the
      // state.
      if (!events.send(rpc::StreamEvent{session, stream_kind(event->kind), std::move(event->data)})) break;
    }
  } catch (const std::exception&) {
    // A read error or a line that is not UTF-8: the output is over.
  }
  out.reset();
  held.reset();
  std::optional<std::string> left;
  {
    std::lock_guard lock(state->mu);
    // Takes and clears the session in one step. A session still open gets a closing error; one
    // that has settled, failed or been aborted gets nothing more.
    left.swap(state->current);
  }
  if (left) events.send(rpc::StreamEvent{*left, "error", sidecar::kExitedEarly});
}

// Keeps the provider's models in the order of the reply. A bad entry is skipped, while a failed
// reply or a missing list throws.
std::vector<ModelInfo> parse_model_catalog(const json& response, const std::string& provider) {
  const json& models = member(member(response, "data"), "models");
  if (!is_true(member(response, "success")) || !models.is_array()) throw SidecarError::io(kCatalogFailed);
  std::vector<ModelInfo> kept;
  for (const auto& entry : models) {
    if (member(entry, "provider") != provider) continue;
    const json& id_value = member(entry, "id");
    if (!id_value.is_string()) continue;
    // Trimmed before the empty and duplicate tests, so " m1 " and "m1" count as one model and the
    // first entry wins.
    std::string id(util::trim_white_space(id_value.get_ref<const std::string&>()));
    if (id.empty()) continue;
    bool seen = false;
    for (const auto& model : kept) seen = seen || model.id == id;
    if (seen) continue;
    const json& name = member(entry, "name");
    const json& window = member(entry, "contextWindow");
    std::uint64_t context = 0;
    // A negative, fractional or missing window leaves 0.
    if (window.is_number_unsigned()) context = window.get<std::uint64_t>();
    kept.push_back(ModelInfo{id, name.is_string() ? name.get<std::string>() : id, context});
  }
  return kept;
}

// With a session file the child gets --session, and --session-dir only if the path has a parent:
// "a/b.json" adds "a", a bare "b.json" adds none. Without a file it gets --no-session.
std::vector<std::string> spawn_arguments(const PiConfig& config) {
  std::vector<std::string> args = agent_command(config.program, config.agent_dir).args;
  if (!config.session_file) {
    args.push_back("--no-session");
  } else {
    args.push_back("--session");
    args.push_back(config.session_file->string());
    if (config.session_file->has_parent_path()) {
      args.push_back("--session-dir");
      args.push_back(config.session_file->parent_path().string());
    }
  }
  args.insert(args.end(), {"--provider", config.provider, "--model", config.provider + "/" + config.model,
                           "--extension", config.extension.string(), "--system-prompt", config.system_prompt});
  return args;
}

// Takes over the child and its input, so spawn must move the output out of `started` beforehand.
// Members are initialised in the order of their declaration, so pid_ has to be declared before
// child_, which moves the child away.
PiEngine::PiEngine(util::SpawnedChild started, PiLimits limits, bool has_session_file)
    : limits_(limits),
      pid_(started.child.pid()),
      has_session_file_(has_session_file),
      child_(std::move(started.child)),
      input_(std::move(started.in)) {}

PiEngine::~PiEngine() = default;

std::shared_ptr<PiEngine> PiEngine::spawn(PiConfig config, rpc::StreamSender events, PiLimits limits) {
  util::ChildCommand command = agent_command(config.program, config.agent_dir);
  // Replaces the base arguments rather than adding to them, since spawn_arguments already begins
  // with that list.
  command.args = spawn_arguments(config);
  command.added.emplace_back("QUILLO_TOOL_SOCKET", config.tool_socket.string());
  for (auto& pair : config.extra_env) command.added.push_back(std::move(pair));
  if (config.session_file && config.session_file->has_parent_path()) command.cwd = config.session_file->parent_path();
  util::SpawnedChild started = start(command);
  util::UniqueFd out = std::move(started.out);
  std::shared_ptr<PiEngine> engine(new PiEngine(std::move(started), limits, config.session_file.has_value()));
  auto [ack_sender, ack_receiver] = util::channel<SessionAck>();
  engine->acks_.emplace(std::move(ack_receiver));
  // The thread gets the shared state and not the engine, so it does not keep the engine alive and
  // may outlast it.
  std::thread(read_loop, std::move(out), engine->state_, std::move(events), std::move(ack_sender)).detach();
  return engine;
}

void PiEngine::write_line(const std::string& line) {
  std::lock_guard lock(input_mu_);
  write_within(input_.get(), line, limits_.input_limit);
}

// Without a session file each prompt first opens a new session and waits for its acknowledgement.
// With one, the child stays in its saved session and is told to compact it by itself. A failure
// while opening the session throws before `current` is set.
void PiEngine::prompt(const std::string& session_id, std::string_view prompt,
                      const std::optional<std::string>& doc_id) {
  if (!has_session_file_) {
    const std::string id = "quillo-session-" + std::to_string(next_session_.fetch_add(1));
    {
      std::lock_guard lock(acks_mu_);
      // Empties the queue without waiting, so answers left from an earlier prompt that gave up are
      // gone before the new request is written.
      while (acks_->receive_for(std::chrono::milliseconds(0))) {
      }
    }
    write_line(new_session_line(id));
    std::lock_guard lock(acks_mu_);
    await_session(*acks_, id, limits_.ack_wait);
  }
  {
    std::lock_guard lock(state_->mu);
    // Set before the prompt is written, since read_loop would drop the first output lines if they
    // came while no session was open.
    state_->current = session_id;
  }
  // Held over both writes so that no other command, such as an abort, gets between them.
  // write_line is not used here because it takes this same lock.
  std::lock_guard lock(input_mu_);
  if (has_session_file_) {
    write_within(input_.get(), util::dump(json{{"enabled", true}, {"type", "set_auto_compaction"}}) + "\n",
                 limits_.input_limit);
  }
  write_within(input_.get(), prompt_line(prompt, doc_id), limits_.input_limit);
}

void PiEngine::abort() {
  {
    std::lock_guard lock(state_->mu);
    // Cleared before the command is sent, so output still arriving from the stopped turn is
    // dropped at once. No closing event follows, and the session stays cleared even if the write
    // throws.
    state_->current.reset();
  }
  write_line(util::dump(json{{"type", "abort"}}) + "\n");
}

bool PiEngine::is_alive() {
  std::lock_guard lock(child_mu_);
  return child_.alive();
}

void PiEngine::shutdown() {
  {
    std::lock_guard lock(input_mu_);
    // Closing the input first lets the child see the end of its commands before stop_within deals
    // with it.
    input_.reset();
  }
  std::lock_guard lock(child_mu_);
  child_.stop_within(limits_.shutdown_wait, limits_.shutdown_poll);
}

// Starts a child just for this question and ends it on each path once it has started. The answer
// is read on a separate thread so that the wait can be limited by answer_wait.
std::vector<ModelInfo> list_models(const std::filesystem::path& program, const std::filesystem::path& agent_dir,
                                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                                   const std::string& provider, std::chrono::milliseconds answer_wait) {
  util::ChildCommand command = agent_command(program, agent_dir);
  command.args.push_back("--no-session");
  command.added.insert(command.added.end(), extra_env.begin(), extra_env.end());
  util::SpawnedChild started = start(command);
  try {
    write_within(started.in.get(), util::dump(json{{"type", "get_available_models"}}) + "\n", answer_wait);
  } catch (const SidecarError&) {
    started.child.terminate();
    throw;
  }
  auto [sender, receiver] = util::channel<json>();
  std::thread(
      [](util::UniqueFd out, util::Sender<json> answer) {
        util::LineReader reader(out.get());
        try {
          while (auto line = reader.next()) {
            json value = json::parse(*line, nullptr, false);
            // Other lines may come before the answer and are passed over.
            if (member(value, "type") == "response" && member(value, "command") == "get_available_models") {
              answer.send(std::move(value));
              return;
            }
          }
        } catch (const std::exception&) {
          // A read error: no answer.
        }
      },
      std::move(started.out), std::move(sender))
      .detach();
  std::optional<json> answer = receiver.receive_for(answer_wait);
  // Noted before the child is terminated: ending it closes its output, which would make a timeout
  // look like a child that quit by itself.
  const bool ended = !answer && receiver.closed();
  started.child.terminate();
  if (answer) return parse_model_catalog(*answer, provider);
  if (ended) throw SidecarError::not_running();
  throw SidecarError::io("pi did not answer get_available_models within 10s");
}

}  // namespace quillo_core::pi_rpc

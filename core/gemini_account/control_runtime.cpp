/*
 * Runs the Google control script as a child process and turns its output, exit status and error
 * text into a result or a sentence for the user. run_control starts the child and two detached
 * reader threads, which hand standard output and standard error over channels to the calling
 * thread. That thread watches cancellation, deadline and size, and in login mode feeds complete
 * lines to handle_line, which collects the outcome in LoginState. It waits for the end of output,
 * then the error text, then the exit, and only then judges the run. The output of a models run is
 * returned unparsed and is meant for parse_catalog.
 */
#include "core/gemini_account/control_runtime.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "core/gemini_account/account_store.h"
#include "core/gemini_account/storage.h"
#include "core/util/channel.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace quillo_core::gemini_account {

namespace {

using Clock = std::chrono::steady_clock;
using util::json;

// The longest single wait of the watch loop, and so roughly how late a cancellation or the
// deadline is noticed.
constexpr std::chrono::milliseconds kPoll{10};
constexpr std::size_t kChunkBytes = 4096;
// With chunks of at most 4096 bytes, up to 131072 bytes can queue before the reader blocks.
constexpr std::size_t kChunksInFlight = 32;
// The standard-error reader stops at this many bytes: one more than the longest code
// text that is read as a code.
constexpr std::size_t kErrCap = 257;
constexpr std::size_t kErrCodeMax = 256;
constexpr std::size_t kMaxCatalogRows = 512;
constexpr std::size_t kMaxIdBytes = 200;
constexpr std::size_t kMaxNameBytes = 240;

// A piece of standard output, or the mark of a failed read.
struct ReadFailed {};
using OutChunk = std::variant<std::string, ReadFailed>;

// Reads one pipe to its end in chunks, each handed over as it comes; the bounded
// channel makes a fast writer wait on its pipe. Ends once the receiver is gone.
void read_output(util::UniqueFd fd, util::Sender<OutChunk> out) {
  char buffer[kChunkBytes];
  for (;;) {
    auto n = util::read_some(fd.get(), buffer, sizeof buffer);
    if (!n) {
      // Sent as a value of its own, because just closing the channel would look like a normal end
      // of output.
      out.send(ReadFailed{});
      return;
    }
    // Returning destroys the sender, and the closed channel is how run_control learns that the
    // output has ended.
    if (*n == 0) return;
    if (!out.send(std::string(buffer, *n))) return;
  }
}

// Reads at most kErrCap bytes of standard error, closes the pipe and hands over what
// it has, once.
void read_error(util::UniqueFd fd, util::Sender<std::string> out) {
  std::string text;
  char buffer[kErrCap];
  while (text.size() < kErrCap) {
    auto n = util::read_some(fd.get(), buffer, kErrCap - text.size());
    // A read error is treated like the end of the pipe: what has arrived is still sent, because
    // run_control waits for this one message before it looks at the exit.
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  // Closed before the hand-over, so a child that keeps writing gets a broken pipe instead of
  // blocking on a full one that nobody reads.
  fd.reset();
  out.send(std::move(text));
}

// Builds the arguments after the program name; bun itself is the program and is not among them.
// Without a project the flag is left out altogether, not passed with an empty value.
std::vector<std::string> control_args(const ControlRuntime& runtime, ControlMode mode,
                                      const std::filesystem::path& home, const std::optional<std::string>& project) {
  std::vector<std::string> args{runtime.control_script.string(),
                                "--mode",
                                mode == ControlMode::Login ? "login" : "models",
                                "--home",
                                home.string(),
                                "--node",
                                runtime.node.string(),
                                "--cli",
                                runtime.gemini_bundle.string()};
  if (project) {
    args.emplace_back("--project");
    args.push_back(*project);
  }
  return args;
}

// What the login lines said so far.
struct LoginState {
  bool done = false;
  std::optional<std::string> error;  // the sentence of the last "auth_error"
};

// Handles one control-protocol line; false on a protocol error.
bool handle_line(std::string_view line, LoginState& state, const ProgressAction& progress) {
  json message;
  try {
    message = util::parse_strict_json(line);
  } catch (const std::exception&) {
    return false;
  }
  if (!message.is_object()) return false;
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return false;
  const std::string& name = kind->get_ref<const std::string&>();
  auto data = message.find("data");
  if (name == "auth_progress") {
    if (progress) progress();
    return true;
  }
  if (name == "auth_done") {
    // The data must match exactly, so a bare "auth_done" does not count as a sign-in.
    if (data == message.end() || !data->is_string() || data->get_ref<const std::string&>() != kAuthDoneData) {
      return false;
    }
    state.done = true;
    return true;
  }
  if (name == "auth_error") {
    // Missing or non-text data becomes the empty code, for which control_error gives its generic
    // sentence.
    std::string code = data != message.end() && data->is_string() ? data->get<std::string>() : std::string();
    state.error = control_error(code);
    return true;
  }
  return false;
}

// The code a failed run left on standard error: the trimmed text when it is short
// and UTF-8, else the empty code.
std::string error_code(const std::string& stderr_text) {
  // A text of 257 bytes may have been cut by the reader, so it is not matched at all. Shorter text
  // is trimmed, which turns "quota\n" into the code "quota".
  if (stderr_text.size() > kErrCodeMax || !util::is_valid_utf8(stderr_text)) return {};
  return std::string(util::trim_white_space(stderr_text));
}

// Checks bytes, so any character outside ASCII is refused along with spaces and control
// characters: "models/a-1.5" passes, "model a" does not.
bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '/' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The limit counts bytes, not characters, so a name in a non-Latin script reaches 240 sooner.
bool valid_name(const std::string& name) {
  return name.size() <= kMaxNameBytes && !util::trim_white_space(name).empty() && !util::has_control_char(name);
}

// A row's context window: a non-negative integer; null, negative and fractional
// numbers (and anything else) are refused.
std::optional<std::uint64_t> context_window_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Covers a non-negative value held as a signed integer; the sign test has to precede the
  // conversion, which would turn -1 into a huge number.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// Reduces both row forms to three pointers into the row, so the checks below are shared. The array
// ["a-1", "A", 8192] and the object with the same id, name and context_window give the same
// ModelInfo. Extra object keys are ignored, while an array of any length but 2 or 3 is refused.
std::optional<ModelInfo> catalog_row(const json& row) {
  const json* id = nullptr;
  const json* name = nullptr;
  const json* window = nullptr;
  if (row.is_object()) {
    if (auto it = row.find("id"); it != row.end()) id = &*it;
    if (auto it = row.find("name"); it != row.end()) name = &*it;
    if (auto it = row.find("context_window"); it != row.end()) window = &*it;
  } else if (row.is_array() && (row.size() == 2 || row.size() == 3)) {
    id = &row[0];
    name = &row[1];
    if (row.size() == 3) window = &row[2];
  } else {
    return std::nullopt;
  }
  if (!id || !name || !id->is_string() || !name->is_string()) return std::nullopt;
  ModelInfo info{id->get<std::string>(), name->get<std::string>(), 0};
  if (!valid_id(info.id) || !valid_name(info.name)) return std::nullopt;
  // A missing window stays 0, but a window that is present must be valid: an explicit null refuses
  // the row.
  if (window) {
    auto value = context_window_of(*window);
    if (!value) return std::nullopt;
    info.context_window = *value;
  }
  return info;
}

}  // namespace

void terminate(util::OwnedChild& child) { child.terminate(); }

ExitQuery exited_without_reaping(util::OwnedChild& child) {
  switch (child.check()) {
    case util::OwnedChild::State::Exited:
      return ExitQuery::Exited;
    case util::OwnedChild::State::Running:
      return ExitQuery::Running;
    case util::OwnedChild::State::Gone:
      return ExitQuery::Failed;
  }
  // Reached only for a value outside the enumeration, which counts as a failure so that the watch
  // loop cannot spin on it.
  return ExitQuery::Failed;
}

std::string control_error(std::string_view code) {
  // Built once, on the first call, and read-only afterwards; the language makes that
  // initialisation thread-safe. The keys are views of string literals, so they outlive the local
  // groups they are copied from.
  static const std::map<std::string_view, const char*> kMessages = [] {
    struct Group {
      std::vector<std::string_view> codes;
      const char* message;
    };
    const Group groups[] = {
        {{"quota", "quota_exceeded", "gemini_quota_exceeded"},
         "Google account quota is unavailable. Retry later or explicitly choose another connection."},
        {{"ineligible", "permission_denied", "gemini_account_unavailable"},
         "This account or project is not eligible for Gemini Code Assist. Check its assigned license."},
        {{"auth_required", "gemini_auth_required"}, "Google sign-in has expired. Reconnect in Settings."},
        {{"gemini_timeout"}, "Google sign-in timed out. Click Sign in with Google to try again."},
        {{"project_required", "gemini_project_required"},
         "Google requires an eligible Cloud project. Enter its project ID and reconnect."},
        {{"gemini_cancelled"}, kControlCancelled},
        {{"gemini_runtime_exited", "gemini_protocol_error"},
         "Quillo could not start Google sign-in. Update Quillo and try again."},
        {{"gemini_runtime_unavailable"}, "The Google runtime is unavailable. Repair or update Quillo."},
        {{"gemini_managed_policy"},
         "A managed Google policy conflicts with Quillo isolation. Contact your administrator."},
        {{"gemini_environment_conflict"},
         "An environment file conflicts with the isolated Google runtime. Remove it from Quillo private runtime "
         "storage or contact support."},
    };
    std::map<std::string_view, const char*> table;
    for (const Group& g : groups) {
      for (std::string_view c : g.codes) table.emplace(c, g.message);
    }
    return table;
  }();
  auto it = kMessages.find(code);
  if (it != kMessages.end()) return it->second;
  return "Google could not complete this request. Check the account and project, then retry.";
}

util::Outcome<std::vector<ModelInfo>> parse_catalog(std::string_view output) {
  using Result = util::Outcome<std::vector<ModelInfo>>;
  json rows;
  try {
    rows = util::parse_strict_json(output);
  } catch (const std::exception&) {
    return Result::fail(kCatalogInvalid);
  }
  if (!rows.is_array()) return Result::fail(kCatalogInvalid);
  // The count is taken before repeated ids are dropped, so 513 rows are refused even if many are
  // duplicates. Too many rows share the message for none.
  if (rows.empty() || rows.size() > kMaxCatalogRows) return Result::fail(kCatalogEmpty);
  std::vector<ModelInfo> models;
  std::set<std::string> seen;
  for (const json& row : rows) {
    auto info = catalog_row(row);
    // One bad row refuses the whole catalog. The check precedes the duplicate test, so a malformed
    // row fails even when its id was seen before.
    if (!info) return Result::fail(kCatalogInvalid);
    if (!seen.insert(info->id).second) continue;
    models.push_back(std::move(*info));
  }
  return Result::ok(std::move(models));
}

util::Outcome<std::string> run_control(const ControlRuntime& runtime, ControlMode mode,
                                       const std::filesystem::path& home, std::optional<std::string_view> project,
                                       std::shared_ptr<util::CancelToken> token, std::chrono::milliseconds deadline,
                                       const ProgressAction& progress) {
  using Result = util::Outcome<std::string>;
  // The token must not be null, as it is used on the next line. Being declared first, this object
  // is destroyed last, after the child's owner.
  util::CancelToken::Completion completion(token);
  if (token->is_cancelled()) return Result::fail(kControlCancelled);
  // The child's working directory becomes the runtime home, so a relative path could name a
  // different file there than it does in this process.
  for (const auto* p : {&runtime.bun, &runtime.control_script, &runtime.node, &runtime.gemini_bundle, &home}) {
    if (!p->is_absolute()) return Result::fail(kControlNeedsBundledRuntime);
  }
  QUILLO_TRY(no_symlinks(home));
  auto normalised = validate_project(project);
  QUILLO_TRY(normalised);

  util::ChildCommand command;
  command.program = runtime.bun;
  command.args = control_args(runtime, mode, home, *normalised);
  // An empty base keeps this process's own variables out of the child. It sees the three added
  // below, and HOME points into the connection's home so that accounts stay apart.
  command.base = util::EnvVars{};
  command.added = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "en_US.UTF-8"}};
  command.cwd = home;
  // A group of its own lets terminate reach the processes the script starts, without touching this
  // one.
  command.new_group = true;
  command.in = util::Stdio::Null;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Pipe;
  std::optional<util::SpawnedChild> spawned;
  try {
    spawned.emplace(util::spawn_child(command));
  } catch (const std::system_error&) {
    return Result::fail(kControlNotStarted);
  }
  util::OwnedChild& child = spawned->child;
  // From here until the child is reaped, a failure has to leave through this helper, which stops
  // the child first.
  auto fail = [&](const char* message) {
    terminate(child);
    return Result::fail(message);
  };

  auto [out_tx, out_rx] = util::bounded_channel<OutChunk>(kChunksInFlight);
  auto [err_tx, err_rx] = util::channel<std::string>();
  try {
    // The threads own their pipe ends and senders and refer to nothing in this frame, so detaching
    // them is sound even when run_control returns before they finish.
    std::thread(read_output, std::move(spawned->out), std::move(out_tx)).detach();
    std::thread(read_error, std::move(spawned->err), std::move(err_tx)).detach();
  } catch (const std::system_error&) {
    return fail(kControlNotStarted);
  }

  // Uses the steady clock, so a change of the system time does not move the deadline. Time spent
  // on the checks and the spawn is not counted.
  const auto until = Clock::now() + deadline;
  std::optional<std::string> stderr_text;
  std::string output;
  std::size_t handled = 0;  // login mode: the bytes of output already handled as lines
  LoginState login;
  bool output_ended = false;

  // One pass of the watch: standard error taken when waiting, then the stop checks
  // (a cancelled token wins over the deadline). The message to fail with, or nothing.
  auto stop_reason = [&, &err_rx = err_rx]() -> const char* {
    // A wait of zero keeps this from delaying the loop. Once the text is taken it is not asked for
    // again, since read_error sends a single message.
    if (!stderr_text) stderr_text = err_rx.receive_for(std::chrono::milliseconds(0));
    if (token->is_cancelled()) return kControlCancelled;
    if (Clock::now() >= until) return kControlTimedOut;
    return nullptr;
  };
  // Waits up to one poll for standard output and handles what came: a failure
  // message, or nothing to go on.
  auto poll_output = [&, &out_rx = out_rx]() -> const char* {
    auto chunk = out_rx.receive_for(kPoll);
    if (!chunk) {
      // No chunk means either that the poll ran out or that the sender has gone; only the second
      // ends the output phase.
      if (out_rx.closed()) output_ended = true;
      return nullptr;
    }
    if (std::holds_alternative<ReadFailed>(*chunk)) return kControlOutputFailed;
    const std::string& bytes = std::get<std::string>(*chunk);
    // Tested before appending, so the buffer stays within the cap; a total of exactly 262144 bytes
    // is accepted.
    if (output.size() + bytes.size() > kControlOutputCap) return kControlTooLarge;
    output += bytes;
    if (mode != ControlMode::Login) return nullptr;
    // Handles complete lines and leaves a partial one for the next chunk. After
    // {"kind":"auth_progress"}, a newline and {"ki, nl is 24 and handled becomes 25, so the last
    // four bytes wait until the rest has come.
    for (std::size_t nl; (nl = output.find('\n', handled)) != std::string::npos; handled = nl + 1) {
      if (!handle_line(std::string_view(output).substr(handled, nl - handled), login, progress)) {
        return kControlInvalidResponse;
      }
    }
    return nullptr;
  };

  int status = -1;
  for (;;) {
    // The three waits run in a fixed order, and stop_reason is consulted in each, so a child that
    // closes its pipes but keeps running is still bound by the deadline. The output ends once no
    // process holds its writing end, which includes any that the script started.
    while (!output_ended) {
      if (const char* reason = stop_reason()) return fail(reason);
      if (const char* failure = poll_output()) return fail(failure);
    }
    while (!stderr_text) {
      std::this_thread::sleep_for(kPoll);
      if (const char* reason = stop_reason()) return fail(reason);
    }
    // The exit is seen without reaping, so the process id cannot be reused while terminate might
    // still need to signal it.
    ExitQuery exited = exited_without_reaping(child);
    if (exited == ExitQuery::Failed) return fail(kControlStoppedUnexpectedly);
    if (exited == ExitQuery::Exited) {
      status = child.reap_exited();
      // Returns without the helper, because a reap has already been attempted and the child must
      // not be signalled again.
      if (status == -1) return Result::fail(kControlNotReaped);
      break;
    }
    std::this_thread::sleep_for(kPoll);
    if (const char* reason = stop_reason()) return fail(reason);
  }

  // The order sets which message wins: an "auth_error" line is preferred to the exit status, even
  // if "auth_done" also came. In models mode no lines are handled, so this is never set.
  if (login.error) return Result::fail(*login.error);
  // Death by a signal counts as failure just like a non-zero exit code. stderr_text holds a value
  // here because the loop above does not end without it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Result::fail(control_error(error_code(*stderr_text)));
  if (mode == ControlMode::Models) return Result::ok(std::move(output));
  // Bytes after the last newline mean a line broken off midway, so even with "auth_done" received
  // the sign-in counts as incomplete.
  if (login.done && handled == output.size()) return Result::ok(std::move(output));
  return Result::fail(kSignInIncomplete);
}

}  // namespace quillo_core::gemini_account

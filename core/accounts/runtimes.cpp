/*
 * Runs the claude and codex command-line tools as child processes and turns their answers into
 * sign-in states, model lists or an AccountError. One-shot commands go through run_to_end, which
 * gathers stdout and the wait status under a deadline; run_bounded then takes a non-zero exit as
 * failure, while claude_status judges the exit itself. Codex queries go through app_server_call,
 * which starts a server, sends two JSON messages and waits for the reply to the second. The
 * commands built here come from tool_command, so scrub has set up their environment before the
 * spawn.
 */
#include "core/accounts/runtimes.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "core/sidecar/sidecar.h"
#include "core/util/channel.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace quillo_core::accounts {

namespace fs = std::filesystem;
using util::json;
using Clock = std::chrono::steady_clock;

std::string AccountError::text() const {
  const std::string name = runtime;
  switch (kind) {
    case Kind::Spawn:
      return "could not start the " + name + " runtime: " + detail;
    case Kind::Timeout:
      return "the " + name + " runtime did not answer";
    // Failed shares the return after the switch, which also gives the function a value on every
    // path.
    case Kind::Failed:
      break;
  }
  return "the " + name + " runtime failed: " + detail;
}

bool AccountError::operator==(const AccountError& other) const {
  // The string_view makes the runtime names compare by their characters, not by pointer.
  return kind == other.kind && std::string_view(runtime) == other.runtime && detail == other.detail;
}

// Lists each credential variable for removal, so that the child does not inherit one from this
// process, and sets `name` to `value`, here the tool's home folder.
void scrub(util::ChildCommand& command, std::string_view name, const std::string& value) {
  for (const char* variable : sidecar::kCredentialVariables) command.removed.emplace_back(variable);
  command.added.emplace_back(std::string(name), value);
}

namespace {

// Leaves the standard streams and the process group to the caller, since one-shot runs, the login
// and the app server each need different ones.
util::ChildCommand tool_command(const fs::path& program, std::vector<std::string> args, std::string_view variable,
                                const fs::path& home) {
  util::ChildCommand command;
  command.program = program;
  command.args = std::move(args);
  scrub(command, variable, home.string());
  return command;
}

// Reads `fd` through an 8 KiB buffer until its end, a read error, a stop request or
// `chunk` answering false. Polls, so that a stop is seen even while a process that
// outlived the child still holds the pipe open.
template <class F>
void drain(int fd, const std::stop_token& stop, F&& chunk) {
  char buffer[8192];
  while (!stop.stop_requested()) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms timeout bounds how long a stop request can go unnoticed while the pipe is silent.
    int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) return;
    // A timeout and an interrupted poll both go back to the stop check.
    if (ready <= 0) continue;
    auto n = util::read_some(fd, buffer, sizeof buffer);
    // Readiness can prove false by the time of the read; that is no end of input, so poll again.
    if (!n && n.error == std::errc::resource_unavailable_try_again) continue;
    if (!n || *n == 0) return;
    if (!chunk(std::string_view(buffer, *n))) return;
  }
}

// A reader thread; it is asked to stop and joined when dropped.
template <class F>
std::jthread start_reader(const char* runtime, F&& body, std::optional<AccountError>& failure) {
  // The jthread constructor throws when the system cannot start a thread. The error goes into
  // `failure`, which the caller must test, and the empty thread returned has nothing to join.
  try {
    return std::jthread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    failure = AccountError::spawn(runtime, e.code().message());
    return {};
  }
}

// What a bounded run ended with, before its exit status is judged.
struct Finished {
  std::string output;
  int status = 0;  // the wait status
};

// Runs a command to its end with no input and both outputs piped. Succeeds only once the reader
// has delivered all of stdout and the child has exited; a non-zero exit is still a success here,
// left to the caller to judge.
AccountOutcome<Finished> run_to_end(util::ChildCommand command, const char* runtime,
                                    std::chrono::milliseconds limit) {
  using Result = AccountOutcome<Finished>;
  command.in = util::Stdio::Null;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Pipe;
  // The child leads its own group, so a kill aimed at the group reaches its descendants and not
  // this process.
  command.new_group = true;
  std::optional<util::SpawnedChild> spawned;
  try {
    spawned.emplace(util::spawn_child(command));
  } catch (const std::system_error& e) {
    return Result::fail(AccountError::spawn(runtime, e.code().message()));
  }
  const auto deadline = Clock::now() + limit;
  util::OwnedChild& child = spawned->child;
  // The group's id is the child's pid, kept here for the kill.
  const pid_t group = child.pid();
  auto kill_all = [&] {
    ::kill(-group, SIGKILL);  // also the group's members that outlived the child
    child.terminate();
  };

  auto [sender, receiver] = util::channel<std::string>();
  std::optional<AccountError> failure;
  std::jthread out_reader = start_reader(
      runtime,
      [fd = std::move(spawned->out), tx = std::move(sender)](std::stop_token stop) {
        std::string output;
        drain(fd.get(), stop, [&](std::string_view bytes) {
          output.append(bytes);
          return true;
        });
        // After a stop the output may be cut short, so it is not passed on as a complete one.
        if (!stop.stop_requested()) tx.send(std::move(output));
      },
      failure);
  // The error output is thrown away but must still be read: a child that fills an unread pipe
  // blocks and would never exit.
  std::jthread err_reader = start_reader(
      runtime,
      [fd = std::move(spawned->err)](std::stop_token stop) { drain(fd.get(), stop, [](std::string_view) { return true; }); },
      failure);
  // One test serves both readers. Returning stops and joins whichever did start.
  if (failure) {
    kill_all();
    return Result::fail(*failure);
  }

  std::optional<std::string> output;
  std::optional<int> status;
  for (;;) {
    // A zero wait only looks. Once the output has arrived the receiver is not asked again, as it
    // is sent a single value.
    if (!output) output = receiver.receive_for(std::chrono::milliseconds(0));
    if (!status) {
      switch (child.check()) {
        case util::OwnedChild::State::Exited:
          status = child.wait();
          break;
        case util::OwnedChild::State::Gone:
          return Result::fail(AccountError::timeout(runtime));
        case util::OwnedChild::State::Running:
          break;
      }
    }
    // Both are needed: a child that exits while a descendant keeps stdout open leaves `output`
    // empty, and the run ends at the deadline instead.
    if (output && status) return Result::ok({std::move(*output), *status});
    // Comes after the success test, so a run found complete on this pass counts even if the
    // deadline has just gone by.
    if (Clock::now() >= deadline) {
      kill_all();
      return Result::fail(AccountError::timeout(runtime));
    }
    // The loop wakes every 10 ms, so a finished run is noticed about that much late at worst.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The failure of a wait status other than a plain exit 0; none for exit 0.
std::optional<AccountError> exit_failure(int status, const char* runtime) {
  // Exit 3 becomes "exit 3" and death by a signal "terminated". WEXITSTATUS means something only
  // when WIFEXITED holds, hence the order of the tests.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFSIGNALED(status)) return AccountError::failed(runtime, "terminated");
  return AccountError::failed(runtime, "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status));
}

std::optional<json> parse_document(const std::string& text) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which must not be
  // used as JSON.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The first `count` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, size_t count) {
  std::string out;
  size_t taken = 0;
  util::for_each_char(text, [&](char32_t, std::string_view bytes) {
    // Appends a character's bytes as a whole, so the cut never splits a multi-byte one. The walk
    // goes on to the end of the text, adding nothing once `count` is reached.
    if (taken++ < count) out.append(bytes);
  });
  return out;
}

// The tool's output is dropped; only its exit status decides the result.
AccountOutcome<void> logout(util::ChildCommand command, const char* runtime, std::chrono::milliseconds limit) {
  auto finished = run_bounded(std::move(command), runtime, limit);
  QUILLO_TRY(finished);
  return AccountOutcome<void>::ok();
}

}  // namespace

// Builds the command without running it. All three streams are piped, so whoever spawns it has to
// keep reading both outputs, or the tool can block on a full pipe.
util::ChildCommand claude_login_command(const fs::path& claude, const fs::path& home) {
  util::ChildCommand command = tool_command(claude, {"auth", "login", "--claudeai"}, "CLAUDE_CONFIG_DIR", home);
  command.in = util::Stdio::Pipe;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Pipe;
  command.new_group = false;
  return command;
}

AccountOutcome<std::string> run_bounded(util::ChildCommand command, const char* runtime,
                                        std::chrono::milliseconds limit) {
  using Result = AccountOutcome<std::string>;
  auto finished = run_to_end(std::move(command), runtime, limit);
  QUILLO_TRY(finished);
  // The output is lost on a non-zero exit, so a caller that needs it then must use run_to_end, as
  // claude_status does.
  if (auto failure = exit_failure(finished->status, runtime)) return Result::fail(*failure);
  return Result::ok(std::move(finished->output));
}

// Turns the tool's status document into a method. Anything but an object with a true boolean
// "loggedIn" is signed out; among signed-in states a sign of an API key is looked for before the
// provider.
AccountMethod parse_claude_status(const json& status) {
  if (!status.is_object()) return AccountMethod::signed_out();
  auto logged_in = status.find("loggedIn");
  if (logged_in == status.end() || !logged_in->is_boolean() || !logged_in->get<bool>()) {
    return AccountMethod::signed_out();
  }
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = status.find(key);
    // A value of the wrong type counts as absent, so an odd document gives defaults and get() does
    // not throw.
    if (it == status.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::string key_source = text_of("apiKeySource").value_or("none");
  // Either field is enough. An absent authMethod is an empty optional, which never equals the
  // literal.
  if (key_source != "none" || text_of("authMethod") == "api_key") return AccountMethod::api_key();
  auto provider = text_of("apiProvider");
  // No provider means the first-party one; a provider "acme" gives "acme account".
  if (!provider || *provider == "firstParty") return AccountMethod::account(kFirstPartyAccount);
  return AccountMethod::account(*provider + " account");
}

AccountOutcome<AccountMethod> claude_status(const fs::path& claude, const fs::path& home, const Limits& limits) {
  using Result = AccountOutcome<AccountMethod>;
  auto finished = run_to_end(tool_command(claude, {"auth", "status", "--json"}, "CLAUDE_CONFIG_DIR", home),
                             kClaudeRuntime, limits.run);
  QUILLO_TRY(finished);
  // Parsed before the exit status is judged, because a failing exit may still carry a usable
  // document.
  std::optional<json> status = parse_document(finished->output);
  if (auto failure = exit_failure(finished->status, kClaudeRuntime)) {
    // Signed out, the tool prints its status and exits 1.
    const bool says_signed_out = WIFEXITED(finished->status) && WEXITSTATUS(finished->status) == 1 && status &&
                                 status->is_object() && status->value("loggedIn", json()) == json(false);
    // Needs exit 1 together with an explicit false: a document without "loggedIn" yields null
    // there, which differs from false, so it stays a failure.
    if (says_signed_out) return Result::ok(AccountMethod::signed_out());
    return Result::fail(*failure);
  }
  // A clean exit with unreadable output is reported as no answer.
  if (!status) return Result::fail(AccountError::timeout(kClaudeRuntime));
  return Result::ok(parse_claude_status(*status));
}

AccountOutcome<void> claude_logout(const fs::path& claude, const fs::path& home, const Limits& limits) {
  return logout(tool_command(claude, {"auth", "logout"}, "CLAUDE_CONFIG_DIR", home), kClaudeRuntime, limits.run);
}

AccountOutcome<void> codex_logout(const fs::path& codex, const fs::path& home, const Limits& limits) {
  return logout(tool_command(codex, {"logout"}, "CODEX_HOME", home), kCodexRuntime, limits.run);
}

// Each override is two arguments, such as "-c" and "features.shell_tool=false".
std::vector<std::string> codex_app_server_args() {
  std::vector<std::string> args{"app-server"};
  for (const char* feature : {"shell_tool", "unified_exec", "apps", "plugins", "plugin_sharing", "remote_plugin",
                              "browser_use", "browser_use_external", "browser_use_full_cdp_access", "computer_use",
                              "multi_agent", "view_image"}) {
    args.push_back("-c");
    args.push_back(std::string("features.") + feature + "=false");
  }
  // The inner quotes belong to the setting's value; the arguments are passed as a list, so no
  // shell strips them.
  for (const char* setting : {R"(web_search="disabled")", "mcp_servers={}", R"(shell_environment_policy.inherit="none")",
                              R"(sandbox_mode="read-only")"}) {
    args.push_back("-c");
    args.push_back(setting);
  }
  return args;
}

// Makes one request to a fresh app server and returns the reply's "result". The steps are spawn,
// start the reader, write both messages, wait for the reply; the server does not live on to the
// next call.
AccountOutcome<json> app_server_call(const fs::path& codex, const fs::path& home, std::string_view method,
                                     json params, std::chrono::milliseconds limit) {
  using Result = AccountOutcome<json>;
  util::ChildCommand command = tool_command(codex, codex_app_server_args(), "CODEX_HOME", home);
  command.in = util::Stdio::Pipe;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Null;
  std::optional<util::SpawnedChild> spawned;
  try {
    spawned.emplace(util::spawn_child(command));
  } catch (const std::system_error& e) {
    return Result::fail(AccountError::spawn(kCodexRuntime, e.code().message()));
  }
  // From here on the server is killed and reaped on every path: its input closed
  // first, then the process; the reader is stopped and joined after that.
  struct Server {
    util::SpawnedChild& spawned;
    std::jthread reader;
    // The body runs before the members are destroyed, which is what puts the reader's join after
    // the kill. With the server dead its pipe normally ends, so the reader finishes soon.
    ~Server() {
      spawned.in.reset();
      spawned.child.terminate();
    }
  };
  // Declared after `spawned` and so destroyed before it, while the reference it holds is still
  // good.
  Server server{*spawned, {}};

  const json initialize = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "initialize"},
      {"params",
       {{"clientInfo", {{"name", "quillo"}, {"title", "Quillo"}, {"version", "0.1.0"}}},
        {"capabilities", {{"experimentalApi", true}, {"requestAttestation", false}}}}}};
  // The reader picks out the reply by this id 2, so the two must change together.
  const json request = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", std::string(method)}, {"params", std::move(params)}};

  auto [sender, receiver] = util::channel<json>();
  std::optional<AccountError> failure;
  server.reader = start_reader(
      kCodexRuntime,
      [fd = std::move(spawned->out), tx = std::move(sender)](std::stop_token stop) {
        // False once the reply has been handed over or the output is unusable.
        auto take_line = [&](std::string_view line) {
          // Invalid UTF-8 ends the reading with no reply sent, and the caller reports a timeout.
          if (!util::is_valid_utf8(line)) return false;
          json message = json::parse(line, nullptr, false);
          // A line that is not JSON parses to a discarded value, which is no object either, so
          // stray output is skipped.
          if (!message.is_object()) return true;
          auto id = message.find("id");
          // Notifications have no id and the answer to "initialize" has 1; both are passed over. A
          // string "2" does not match.
          if (id == message.end() || !id->is_number_integer() || id->get<std::int64_t>() != 2) return true;
          tx.send(std::move(message));
          return false;
        };
        // Holds the unfinished line between reads, since a read can end in the middle of one.
        std::string pending;
        bool reading = true;
        drain(fd.get(), stop, [&](std::string_view bytes) {
          pending.append(bytes);
          size_t start = 0;
          // For "a\nb\nc" this takes a and b, leaving `start` at 4; the single erase afterwards
          // keeps "c" for the next read.
          for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            // Ends the drain and also clears `reading`, so that the leftover text is not taken as
            // a last line.
            if (!take_line(std::string_view(pending).substr(start, nl - start))) return reading = false;
          }
          pending.erase(0, start);
          return true;
        });
        // A last line without its newline still counts.
        if (reading && !stop.stop_requested() && !pending.empty()) take_line(pending);
      },
      failure);
  if (failure) return Result::fail(*failure);

  try {
    // Both messages go out together, without waiting for the answer to the first. The write and
    // the wait for the reply are each given the full limit, so a call may outlast it.
    util::write_within(spawned->in.get(), util::dump(initialize) + "\n" + util::dump(request) + "\n", limit);
  } catch (const std::system_error&) {
    return Result::fail(AccountError::timeout(kCodexRuntime));
  }

  std::optional<json> reply = receiver.receive_for(limit);
  if (!reply) return Result::fail(AccountError::timeout(kCodexRuntime));
  auto error = reply->find("error");
  if (error != reply->end() && error->is_object()) {
    auto message = error->find("message");
    if (message != error->end() && message->is_string()) {
      // Only the first 80 characters of the server's message go into the error, which keeps its
      // text short.
      return Result::fail(AccountError::failed(
          kCodexRuntime, std::string(method) + " failed (" + first_chars(message->get<std::string>(), 80) + ")"));
    }
  }
  auto result = reply->find("result");
  // A missing result becomes null, which codex_status reads as signed out and codex_models rejects
  // as an invalid response.
  return Result::ok(result == reply->end() ? json() : *result);
}

AccountOutcome<AccountMethod> codex_status(const fs::path& codex, const fs::path& home, const Limits& limits) {
  using Result = AccountOutcome<AccountMethod>;
  auto result = app_server_call(codex, home, "account/read", json::object(), limits.exchange);
  QUILLO_TRY(result);
  // Points into `result`, which must outlive it. The contains() test comes first because
  // operator[] on a mutable object would insert a missing key.
  const json* account = result->is_object() && result->contains("account") ? &(*result)["account"] : nullptr;
  if (!account || !account->is_object()) return Result::ok(AccountMethod::signed_out());
  const json type = account->value("type", json());
  if (type == "apiKey") return Result::ok(AccountMethod::api_key());
  // An unknown or missing type counts as signed out.
  if (type != "chatgpt") return Result::ok(AccountMethod::signed_out());
  std::string detail;
  for (const char* key : {"email", "planType"}) {
    auto it = account->find(key);
    if (it == account->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    // The separator goes in only between two parts: with no email and the plan "plus", the detail
    // is just "plus".
    if (!detail.empty()) detail += " · ";
    detail += it->get<std::string>();
  }
  // With neither part known the account is still signed in, only without a detail.
  return Result::ok(AccountMethod::account(detail.empty() ? std::nullopt : std::optional(detail)));
}

namespace {

struct CodexModel {
  std::string model;
  std::string display_name;
  bool hidden = false;
  bool is_default = false;
};

struct CodexModelPage {
  std::vector<CodexModel> data;
  std::optional<std::string> next_cursor;
};

// The result of "model/list" read by field name, or none when it does not fit.
std::optional<CodexModelPage> read_page(const json& result) {
  if (!result.is_object()) return std::nullopt;
  auto data = result.find("data");
  if (data == result.end() || !data->is_array()) return std::nullopt;
  CodexModelPage page;
  for (const json& entry : *data) {
    // One malformed entry rejects the whole page, so a change in the format shows up as an error
    // and not as a shorter list.
    if (!entry.is_object()) return std::nullopt;
    auto model = entry.find("model");
    auto name = entry.find("displayName");
    auto hidden = entry.find("hidden");
    auto is_default = entry.find("isDefault");
    if (model == entry.end() || !model->is_string() || name == entry.end() || !name->is_string() ||
        hidden == entry.end() || !hidden->is_boolean() || is_default == entry.end() || !is_default->is_boolean()) {
      return std::nullopt;
    }
    page.data.push_back({model->get<std::string>(), name->get<std::string>(), hidden->get<bool>(),
                         is_default->get<bool>()});
  }
  auto cursor = result.find("nextCursor");
  // An absent cursor and a null one both mean the last page; any other non-string is malformed.
  if (cursor != result.end() && !cursor->is_null()) {
    if (!cursor->is_string()) return std::nullopt;
    page.next_cursor = cursor->get<std::string>();
  }
  return page;
}

}  // namespace

// Gathers the catalog page by page, each page from its own app server, then drops hidden, blank
// and repeated models and puts the defaults first. A failure on one page fails the whole call; the
// pages already read are not returned.
AccountOutcome<std::vector<ModelInfo>> codex_models(const fs::path& codex, const fs::path& home,
                                                    const Limits& limits) {
  using Result = AccountOutcome<std::vector<ModelInfo>>;
  constexpr int kPageLimit = 16;
  const auto start = Clock::now();
  std::vector<CodexModel> kept;
  std::set<std::string> seen_ids;
  std::set<std::string> seen_cursors;
  // Null asks for the first page.
  json cursor = nullptr;
  int pages = 0;
  for (;;) {
    // Tested only between pages, so a page begun just in time can still run for its own exchange
    // limit.
    if (Clock::now() - start >= limits.paging) return Result::fail(AccountError::timeout(kCodexCatalogRuntime));
    auto result = app_server_call(codex, home, "model/list",
                                  {{"cursor", cursor}, {"limit", 100}, {"includeHidden", false}}, limits.exchange);
    QUILLO_TRY(result);
    std::optional<CodexModelPage> page = read_page(*result);
    if (!page) return Result::fail(AccountError::failed(kCodexRuntime, "model catalog returned an invalid response"));
    for (CodexModel& model : page->data) {
      // Tested here as well, so the list does not depend on the server honouring "includeHidden".
      if (model.hidden) continue;
      std::string id(util::trim_white_space(model.model));
      // Compared in trimmed form, so " m" and "m" are one model and the first wins; the kept entry
      // has its name untrimmed.
      if (id.empty() || !seen_ids.insert(id).second) continue;
      kept.push_back(std::move(model));
    }
    if (!page->next_cursor || page->next_cursor->empty()) break;
    // A cursor seen before would lead round the same pages again, until the page limit.
    if (!seen_cursors.insert(*page->next_cursor).second) {
      return Result::fail(AccountError::failed(kCodexRuntime, "model catalog repeated a pagination cursor"));
    }
    // Counts only pages that name a successor: a 16th page that is the last one succeeds, while a
    // 16th with a further cursor fails.
    if (++pages >= kPageLimit) {
      return Result::fail(AccountError::failed(kCodexRuntime, "model catalog exceeded its page limit"));
    }
    cursor = *page->next_cursor;
  }
  if (kept.empty()) {
    return Result::fail(
        AccountError::failed(kCodexRuntime, "no models are available for this account; refresh or sign in again"));
  }
  // Stable, so the server's order survives within each part: a, b, c with b the default becomes b,
  // a, c.
  std::stable_partition(kept.begin(), kept.end(), [](const CodexModel& m) { return m.is_default; });
  std::vector<ModelInfo> models;
  for (CodexModel& m : kept) models.push_back({std::move(m.model), std::move(m.display_name), 0});
  return Result::ok(std::move(models));
}

// Picks the first https link out of a line of text. The result is a view into `line` and is good
// only as long as that text is; a caller that keeps it must copy it.
std::optional<std::string_view> url_in(std::string_view line) {
  size_t start = line.find("https://");
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = start;
  while (end < line.size()) {
    // `end` moves only after a character is accepted, so the link stops just before the breaking
    // one and never inside a multi-byte character.
    size_t next = end;
    char32_t c = util::detail::next_char(line, next);
    if (util::is_white_space(c)) break;
    if (c == '"' || c == '\'' || c == ')' || c == ',' || c == '<' || c == '>' || c == ']') break;
    end = next;
  }
  std::string_view link = line.substr(start, end - start);
  // Sentence punctuation after a link is not part of it: a tail of "x?." is cut back to "x".
  while (!link.empty() && std::string_view(".,!:;?").find(link.back()) != std::string_view::npos) {
    link.remove_suffix(1);
  }
  // The scheme alone is 8 bytes, so at least one more must be left after the trimming.
  if (link.size() < 9) return std::nullopt;
  return link;
}

}  // namespace quillo_core::accounts

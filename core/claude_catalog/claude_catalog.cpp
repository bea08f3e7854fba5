/*
 * Runs the catalog script once as a child process and turns its JSON answer into a list of models
 * or one error. claude_models checks the paths, makes a temporary folder, starts the command from
 * catalog_command and hands the output pipe to a detached thread running read_output. That thread
 * sends its Output over a channel while the caller polls, first for the output and then for the
 * child's exit, until the deadline. After a zero exit status, parse_catalog checks the bytes. A
 * failure while the child may still be running goes through terminate first.
 */
#include "core/claude_catalog/claude_catalog.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/util/channel.h"
#include "core/util/json.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"

namespace quillo_core::claude_catalog {

namespace fs = std::filesystem;
using util::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxRows = 512;
constexpr std::size_t kMaxIdBytes = 200;
constexpr std::size_t kMaxNameBytes = 240;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The empty test must precede front(), which is undefined on an empty view. "a-1[b]" passes; "-a"
// fails on its first character.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes || !ascii_alnum(id.front())) return false;
  for (char c : id) {
    bool ok = ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes && !util::has_control_char(name);
}

// A row of the answer: exactly the three members of their types (others ignored).
struct Row {
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;
};

std::optional<Row> read_row(const json& row) {
  if (!row.is_object()) return std::nullopt;
  auto id = row.find("id");
  auto name = row.find("name");
  auto window = row.find("context_window");
  if (id == row.end() || name == row.end() || window == row.end()) return std::nullopt;
  if (!id->is_string() || !name->is_string() || !window->is_number_integer()) return std::nullopt;
  // Converting a negative number to unsigned would wrap, turning -1 into 18446744073709551615, so
  // negatives are refused first. A fraction such as 0.0 has already failed the integer test.
  if (!window->is_number_unsigned() && window->get<std::int64_t>() < 0) return std::nullopt;
  return Row{id->get<std::string>(), name->get<std::string>(), window->get<std::uint64_t>()};
}

// The removal of the temporary working folder, on every path.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // path_ stays empty until make() succeeds, so a failed make() leaves nothing to remove.
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  bool make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return false;
    std::string pattern = (base / "quillo-catalog-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so it needs a writable
    // buffer, and pattern holds the real name only after success.
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What the reader thread hands over at the end of the output.
struct Output {
  std::string bytes;
  bool over = false;  // past the cap, or a read error
};

// Reads the output to its end in chunks, keeping at most kOutputCap bytes; a chunk
// that would pass the cap is dropped with everything after it.
void read_output(util::UniqueFd fd, util::Sender<Output> done) {
  Output out;
  char buffer[kChunkBytes];
  for (;;) {
    auto read = util::read_some(fd.get(), buffer, sizeof buffer);
    if (!read) {
      out.over = true;
      break;
    }
    const std::size_t n = *read;
    if (n == 0) break;
    // Past the cap the loop still reads but stores nothing: a child blocked on a full pipe could
    // not exit, and the run would time out instead of reporting kTooLarge.
    if (out.over) continue;
    // Exactly 262144 bytes fit, as in 32 full chunks of 8192; one more byte sets over and drops
    // what was kept.
    if (out.bytes.size() + static_cast<std::size_t>(n) > kOutputCap) {
      out.over = true;
      out.bytes.clear();
      continue;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  fd.reset();
  done.send(std::move(out));
}

}  // namespace

AccountError error(std::string message) { return AccountError::failed(kCatalogRuntime, std::move(message)); }

void terminate(util::OwnedChild& child) { child.terminate(); }

CatalogOutcome parse_catalog(std::string_view output) {
  json answer;
  try {
    answer = util::parse_strict_json(output);
  } catch (const std::exception&) {
    return CatalogOutcome::fail(error(kInvalidResponse));
  }
  if (!answer.is_object()) return CatalogOutcome::fail(error(kInvalidResponse));
  auto models = answer.find("models");
  if (models == answer.end() || !models->is_array()) return CatalogOutcome::fail(error(kInvalidResponse));
  std::vector<Row> rows;
  // Row types are checked before the count, so a malformed row decides over an oversized list.
  // Repeats count towards the limit: 513 rows sharing one id are refused.
  for (const json& row : *models) {
    auto read = read_row(row);
    if (!read) return CatalogOutcome::fail(error(kInvalidResponse));
    rows.push_back(std::move(*read));
  }
  if (rows.empty() || rows.size() > kMaxRows) return CatalogOutcome::fail(error(kEmptyOrOversized));
  std::vector<ModelInfo> out;
  std::set<std::string, std::less<>> seen;
  for (const Row& row : rows) {
    std::string_view id = util::trim_white_space(row.id);
    std::string_view name = util::trim_white_space(row.name);
    if (!valid_id(id) || !valid_name(name) || row.context_window != 0) {
      return CatalogOutcome::fail(error(kInvalidModel));
    }
    // The row was validated above, so an invalid repeat still fails the whole list. After
    // trimming, "a" and " a " are one id, and the first row's name is kept.
    if (!seen.emplace(id).second) continue;
    out.push_back({std::string(id), std::string(name), 0});
  }
  return CatalogOutcome::ok(std::move(out));
}

util::ChildCommand catalog_command(const fs::path& program, const fs::path& script, const fs::path& claude,
                                   const fs::path& home, const std::optional<std::string>& key, const fs::path& cwd) {
  util::ChildCommand command;
  command.program = program;
  command.args = {script.string(), claude.string()};
  accounts::scrub(command, "CLAUDE_CONFIG_DIR", home.string());
  command.removed.emplace_back("NODE_OPTIONS");
  command.removed.emplace_back("BUN_OPTIONS");
  for (const char* quiet : {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_TELEMETRY", "DISABLE_ERROR_REPORTING",
                            "DISABLE_AUTOUPDATER"}) {
    command.added.emplace_back(quiet, "1");
  }
  if (key) command.added.emplace_back("ANTHROPIC_API_KEY", *key);
  command.cwd = cwd;
  command.new_group = true;
  command.in = util::Stdio::Null;
  command.out = util::Stdio::Pipe;
  command.err = util::Stdio::Null;
  return command;
}

CatalogOutcome claude_models(const fs::path& program, const fs::path& script, const fs::path& claude,
                             const fs::path& home, const std::optional<std::string>& key, const Limits& limits) {
  // The child works in the temporary folder, where a relative path would resolve differently.
  // Checking first means a refusal creates neither folder nor process.
  for (const fs::path* p : {&program, &script, &claude, &home}) {
    if (!p->is_absolute()) return CatalogOutcome::fail(error(kPathsNotPinned));
  }
  // Declared before spawned, so it is destroyed after it and the folder outlasts the child's
  // handle.
  TempFolder folder;
  if (!folder.make()) return CatalogOutcome::fail(error(kNotPrepared));

  std::optional<util::SpawnedChild> spawned;
  try {
    spawned.emplace(util::spawn_child(catalog_command(program, script, claude, home, key, folder.path())));
  } catch (const std::system_error&) {
    return CatalogOutcome::fail(error(kNotStarted));
  }
  util::OwnedChild& child = spawned->child;
  auto fail = [&](const char* message) {
    terminate(child);
    return CatalogOutcome::fail(error(message));
  };
  if (spawned->out.get() < 0) return fail(kNoOutput);

  auto [done_tx, done_rx] = util::channel<Output>();
  try {
    // The thread owns the pipe end and the sender and uses nothing on this stack, so claude_models
    // can return while it is still reading.
    std::thread(read_output, std::move(spawned->out), std::move(done_tx)).detach();
  } catch (const std::system_error&) {
    return fail(kNoOutput);
  }
  const auto deadline = Clock::now() + limits.deadline;

  std::optional<Output> output;
  std::optional<int> status;
  for (;;) {
    if (!output) output = done_rx.receive_for(std::chrono::milliseconds(0));
    // The exit is checked only once the output has ended. A child that closes its output but keeps
    // running is still held to the deadline.
    if (output && !status) {
      switch (child.check()) {
        case util::OwnedChild::State::Gone: return fail(kStoppedUnexpectedly);
        case util::OwnedChild::State::Exited: {
          int reaped = child.reap_exited();
          if (reaped == -1) return fail(kStoppedUnexpectedly);
          status = reaped;
          break;
        }
        case util::OwnedChild::State::Running: break;
      }
    }
    if (output && status) {
      // The child has been reaped by now, so these returns skip terminate. Size comes before exit
      // status: an answer over the cap gives kTooLarge even if the run also failed. A child ended
      // by a signal fails WIFEXITED.
      if (output->over) return CatalogOutcome::fail(error(kTooLarge));
      if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return CatalogOutcome::fail(error(kRunFailed));
      return parse_catalog(output->bytes);
    }
    // Tested after completion, so a run found finished in this pass counts even past the deadline.
    // The defaults, 20000 ms and 10 ms, allow about 2000 sleeps at most.
    if (Clock::now() >= deadline) return fail(kTimedOut);
    std::this_thread::sleep_for(limits.poll);
  }
}

}  // namespace quillo_core::claude_catalog

#pragma once
// The short, bounded calls Quillo makes to the providers' command-line tools it
// drives itself (the Claude tool and Codex): status checks, sign-outs, the Claude
// sign-in command (built here, started by the sign-in), one JSON-RPC exchange with
// the Codex app server and the Codex model list built on it.
//
// Every call that runs a tool takes the tool's program and its account home, both
// chosen by the caller; the home reaches the child as CLAUDE_CONFIG_DIR or
// CODEX_HOME, and the provider credential variables never do. Each call blocks its
// thread until it has an answer or its time limit has passed, and owns its child from
// start to reaping.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pi_rpc/pi_rpc.h"
#include "core/util/child_process.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_core::accounts {

using ModelInfo = pi_rpc::ModelInfo;

// The runtimes' names as the user reads them.
inline constexpr const char* kClaudeRuntime = "Claude";
inline constexpr const char* kCodexRuntime = "Codex";
inline constexpr const char* kCodexCatalogRuntime = "Codex model catalog";

// The detail of a Claude account signed in with the provider's own consumer account.
inline constexpr const char* kFirstPartyAccount = "Claude account";

// The failure of a runtime call. text() is what the user reads.
struct AccountError {
  enum class Kind { Spawn, Timeout, Failed };
  Kind kind = Kind::Failed;
  const char* runtime = "";
  std::string detail;  // Spawn: the system's error text; Failed: what failed

  static AccountError spawn(const char* runtime, std::string os_text) {
    return {Kind::Spawn, runtime, std::move(os_text)};
  }
  static AccountError timeout(const char* runtime) { return {Kind::Timeout, runtime, {}}; }
  static AccountError failed(const char* runtime, std::string detail) {
    return {Kind::Failed, runtime, std::move(detail)};
  }

  // "could not start the {} runtime: {}", "the {} runtime did not answer" or
  // "the {} runtime failed: {}".
  std::string text() const;
  bool operator==(const AccountError&) const;
};

template <class T>
using AccountOutcome = util::Outcome<T, AccountError>;

// What a status check found.
struct AccountMethod {
  enum class Kind { Account, ApiKey, SignedOut };
  Kind kind = Kind::SignedOut;
  std::optional<std::string> detail;  // Account only: the kind, plan or e-mail address

  static AccountMethod account(std::optional<std::string> detail = std::nullopt) {
    return {Kind::Account, std::move(detail)};
  }
  static AccountMethod api_key() { return {Kind::ApiKey, std::nullopt}; }
  static AccountMethod signed_out() { return {Kind::SignedOut, std::nullopt}; }
  bool operator==(const AccountMethod&) const = default;
};

// The time limits of the calls; the defaults are the ones Quillo uses.
struct Limits {
  std::chrono::milliseconds run{20'000};       // a bounded run, from the start
  std::chrono::milliseconds exchange{20'000};  // one app-server exchange
  std::chrono::milliseconds paging{20'000};    // no new model page after this
};

// Removes the provider credential variables from the command's environment and then
// sets `name` to `value`. The rest of Quillo's environment is inherited.
void scrub(util::ChildCommand& command, std::string_view name, const std::string& value);

// `claude auth login --claudeai`, scrubbed with CLAUDE_CONFIG_DIR = `home`, all three
// standard streams piped, in Quillo's own process group. Not started.
util::ChildCommand claude_login_command(const std::filesystem::path& claude, const std::filesystem::path& home);

// Runs a command (scrubbed by the caller) with standard input from the null device,
// its output and errors piped, as the leader of a new process group, and answers its
// complete standard output when it exits with status 0. A non-zero exit fails with
// "exit {code}", a signal with "terminated"; no exit, or an output still held open,
// when `limit` has passed kills the whole group and answers a time-out.
AccountOutcome<std::string> run_bounded(util::ChildCommand command, const char* runtime,
                                        std::chrono::milliseconds limit = Limits{}.run);

// The status object printed by `claude auth status --json`.
AccountMethod parse_claude_status(const util::json& status);

// `claude auth status --json`. Output that is not one JSON document counts as no
// answer. A signed-out tool exits 1 after printing its status: that status, when it
// says signed out, is the answer.
AccountOutcome<AccountMethod> claude_status(const std::filesystem::path& claude, const std::filesystem::path& home,
                                            const Limits& limits = {});

// `claude auth logout` and `codex logout`: success is exit status 0.
AccountOutcome<void> claude_logout(const std::filesystem::path& claude, const std::filesystem::path& home,
                                   const Limits& limits = {});
AccountOutcome<void> codex_logout(const std::filesystem::path& codex, const std::filesystem::path& home,
                                  const Limits& limits = {});

// The 33 arguments of the Codex app server: "app-server", then the settings that
// turn off its shell, apps, plugins, browser, web search, MCP servers and writes.
std::vector<std::string> codex_app_server_args();

// One JSON-RPC exchange with a fresh Codex app server: "initialize", then `method`
// with `params`; the reply's result (null when absent). An error reply fails with
// "{method} failed ({first 80 characters of its message})".
AccountOutcome<util::json> app_server_call(const std::filesystem::path& codex, const std::filesystem::path& home,
                                           std::string_view method, util::json params,
                                           std::chrono::milliseconds limit = Limits{}.exchange);

// The Codex account: an API key, a ChatGPT account (detail: e-mail and plan), or
// signed out.
AccountOutcome<AccountMethod> codex_status(const std::filesystem::path& codex, const std::filesystem::path& home,
                                           const Limits& limits = {});

// The models the Codex account offers, paging through "model/list" (at most 16
// pages): visible models, each id once, the default ones first. Never empty.
AccountOutcome<std::vector<ModelInfo>> codex_models(const std::filesystem::path& codex,
                                                    const std::filesystem::path& home, const Limits& limits = {});

// The first "https://" link in a line of tool output, without trailing punctuation;
// none when there is no link of at least 9 bytes.
std::optional<std::string_view> url_in(std::string_view line);

}  // namespace quillo_core::accounts

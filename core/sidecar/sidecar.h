#pragma once
// The agent host: one running agent-host process (the host program run by bun), its
// standard input, its sessions in flight and the tool server that answers its tool
// calls. Requests go to the host as JSON-RPC 2.0 lines on its standard input; its
// standard output carries stream notifications, tool calls and answers, read by one
// output reader thread per host, which also answers the tool calls.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/rpc/dispatcher.h"
#include "core/rpc/stream_event.h"
#include "core/util/json.h"

namespace quillo_core::sidecar {

// The provider credential variables no agent host and no provider command-line tool
// inherits from the user's environment.
inline constexpr std::array<const char*, 33> kCredentialVariables = {
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_BASE_URL",
    "ANTHROPIC_API_URL",
    "ANTHROPIC_CUSTOM_HEADERS",
    "ANTHROPIC_PROFILE",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "CLAUDE_CODE_OAUTH_TOKEN",
    "CLAUDE_CODE_API_KEY_HELPER",
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",
    "CLAUDE_CODE_SKIP_BEDROCK_AUTH",
    "CLAUDE_CODE_SKIP_VERTEX_AUTH",
    "AWS_BEARER_TOKEN_BEDROCK",
    "AWS_PROFILE",
    "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY",
    "AWS_SESSION_TOKEN",
    "AWS_WEB_IDENTITY_TOKEN_FILE",
    "AWS_ROLE_ARN",
    "GOOGLE_APPLICATION_CREDENTIALS",
    "GOOGLE_API_KEY",
    "GEMINI_API_KEY",
    "AZURE_OPENAI_API_KEY",
    "AZURE_TENANT_ID",
    "AZURE_CLIENT_ID",
    "AZURE_CLIENT_SECRET",
    "OPENAI_API_KEY",
    "OPENAI_BASE_URL",
    "OPENAI_ORGANIZATION",
    "OPENAI_PROJECT",
    "CODEX_API_KEY",
};

// The error of an agent-host (or coding-agent) process; what() is the user's text.
class SidecarError : public std::runtime_error {
 public:
  enum class Kind { Spawn, Io, NotRunning };
  SidecarError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  static SidecarError spawn(const std::string& os_text) { return {Kind::Spawn, "failed to spawn sidecar: " + os_text}; }
  static SidecarError io(const std::string& text) { return {Kind::Io, text}; }
  static SidecarError not_running() { return {Kind::NotRunning, "sidecar process is not running"}; }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The text of a write the host has not taken within its bound.
inline constexpr const char* kStoppedReading = "the agent runtime stopped reading its input";
// The text of a failed write to a runtime's input: kStoppedReading for a time-out.
std::string write_error_text(const std::system_error& e);
// The stream event data of a session whose host ended before the session did.
inline constexpr const char* kExitedEarly = "the agent runtime exited before the prompt finished";

// How one agent host is started.
struct SidecarConfig {
  std::filesystem::path program;  // the bun program
  std::vector<std::string> arguments;
  std::vector<std::string> removed_variables;
  std::vector<std::pair<std::string, std::string>> added_variables;  // set in order, after the removals
  std::optional<std::filesystem::path> working_folder;              // absent: Quillo's own
  // How long one line to the host may wait for the host to take it.
  std::chrono::milliseconds input_limit{10'000};
};

// The session a host message ends: an "event.stream" notification of kind "done" or
// "error" with a text session_id. Anything else ends none.
std::optional<std::string> terminal_session(const util::json& message);

namespace detail {
struct Shared;
}

class Sidecar {
 public:
  // A handle with no process: every request fails as not running.
  Sidecar() = default;
  // Starts the host and its output reader. Throws SidecarError (Kind::Spawn).
  static std::shared_ptr<Sidecar> spawn(const SidecarConfig& config, std::shared_ptr<rpc::Dispatcher> dispatcher,
                                        rpc::StreamSender events);
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // Writes one request line; no answer is awaited. Throws SidecarError.
  void call(std::string_view method, const util::json& params);
  // Grants the session its references and company scope, registers it in flight and
  // sends "agent.prompt". Throws SidecarError; then nothing stays granted or in flight.
  void prompt_with(const std::string& session_id, const std::string& prompt, const std::optional<std::string>& doc_id,
                   const util::json& params);
  // Ends the session's grants, takes it out of flight and sends "agent.cancel".
  void cancel(const std::string& session_id);
  // Whether the host still runs; reaps it when it has exited.
  bool is_alive();
  // Ends every in-flight session's grants; the sessions stay in flight.
  void revoke_all_scopes();
  // Closes the host's input, waits up to 2 s for it to exit, then kills its process
  // group. Never fails; later calls do nothing.
  void shutdown();

  pid_t pid() const { return pid_; }
  // The sessions in flight, in order.
  std::vector<std::string> in_flight() const;

 private:
  std::shared_ptr<detail::Shared> shared_;
  std::atomic<std::uint64_t> next_id_{1'000'000};
  pid_t pid_ = -1;
};

}  // namespace quillo_core::sidecar

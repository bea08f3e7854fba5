#pragma once
// The coding agent pi: one process in its RPC mode, spoken to in JSON lines. Quillo
// writes one command object per line on its standard input and reads one response or
// event object per line from its standard output. The output reader thread turns the
// agent's events into stream events of the session being relayed ("text", "tool_use",
// "context_status", "error" and "done"). list_models runs a throw-away process for a
// provider's model catalog.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rpc/stream_event.h"
#include "core/sidecar/sidecar.h"
#include "core/util/channel.h"
#include "core/util/child_process.h"
#include "core/util/fd.h"
#include "core/util/json.h"

namespace quillo_core::pi_rpc {

using sidecar::SidecarError;

// The rules every prompt carries between the document line and the request's text.
inline constexpr std::string_view kWorkingRules =
    "Work rather than ask. When the writer asks for a clear change to material you already have (turn this into a "
    "table, rewrite this section, make it a card, tighten this), make the change with propose_edit instead of asking "
    "how. Take the shape from the text itself: a table's columns are the facts already in it, a table is a Markdown "
    "pipe table, and a card is a `> [!CARD]` blockquote. Never add a fact the text does not support, and never drop "
    "one it does. Ask before acting only when a fact you genuinely need is missing, or when the change would "
    "overwrite material you were not asked to touch.";

// The system prompt the writing agent always runs with.
inline constexpr std::string_view kSystemPrompt =
    "You are the writing agent inside a Markdown writer app. You operate on the user's vault only through the "
    "provided tools. Never claim to have edited a document unless a propose_edit call succeeded. Edits to the "
    "writer's main document are proposals the user reviews before applying. Edits to the active Augmented frame "
    "apply immediately when propose_edit succeeds; do not ask for approval or say those frame edits are pending. "
    "The user transfers frame content into their main document with the left-arrow control. To add an image, call "
    "generate_image and then propose_edit to insert the markdown line it returns; never write an image path "
    "yourself.";

inline constexpr const char* kNoAck = "pi did not acknowledge a new session";
inline constexpr const char* kCatalogFailed = "could not load the provider model catalog; refresh models or reconnect";

// How one coding-agent process is started.
struct PiConfig {
  std::filesystem::path program;    // the pi program
  std::filesystem::path agent_dir;  // the agent's own state folder (PI_CODING_AGENT_DIR)
  std::string provider;
  std::string model;
  std::filesystem::path extension;    // the tool extension script
  std::filesystem::path tool_socket;  // the tool bridge's socket (QUILLO_TOOL_SOCKET)
  std::string system_prompt;
  std::vector<std::pair<std::string, std::string>> extra_env;  // set in order after the fixed variables
  std::optional<std::filesystem::path> session_file;           // absent: the agent keeps no session
};

// The time bounds of an engine (tests shorten them).
struct PiLimits {
  std::chrono::milliseconds ack_wait{5'000};        // for a new session's acknowledgement
  std::chrono::milliseconds shutdown_wait{2'000};   // for the process to end by itself
  std::chrono::milliseconds shutdown_poll{50};      // between two checks of it
  std::chrono::milliseconds input_limit{10'000};    // for the agent to take one command line
};

// The answer to a "new_session" command.
struct SessionAck {
  std::optional<std::string> id;     // the id the agent echoed
  std::optional<std::string> error;  // absent when the agent reported success
  bool operator==(const SessionAck&) const = default;
};

// One catalog entry.
struct ModelInfo {
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;  // 0 when the catalog gives none
  bool operator==(const ModelInfo&) const = default;
};

// One output line of the agent, translated.
struct PiEvent {
  enum class Kind { Text, ToolStart, Settled, Error, ContextStatus };
  Kind kind;
  std::string data;
  bool operator==(const PiEvent&) const = default;
};

// The session whose events are relayed: shared by the engine and its reader.
struct SessionState {
  std::mutex mu;
  std::optional<std::string> current;
};

// The command lines (compact JSON, keys in order, with the line feed).
std::string prompt_message(std::string_view prompt, const std::optional<std::string>& doc_id);
std::string prompt_line(std::string_view prompt, const std::optional<std::string>& doc_id);
std::string new_session_line(std::string_view id);

// The value when it is a non-empty string, else "provider error".
std::string error_text(const util::json& value);
// The line as a new-session acknowledgement, or nothing when it is none.
std::optional<SessionAck> session_ack(std::string_view line);
// Waits for the acknowledgement of `expected` (one with no id counts), skipping others.
// Throws SidecarError when none comes in time, the reader ended or the agent refused.
void await_session(util::Receiver<SessionAck>& acks, const std::string& expected, std::chrono::milliseconds timeout);

// One output line (or its parsed value; null for a line that is not JSON) to at most
// one event.
std::optional<PiEvent> translate_pi_event(const util::json& line);
std::optional<PiEvent> translate_pi_event(std::string_view line);
// The stream event kind of a translated event.
const char* stream_kind(PiEvent::Kind kind);

// The reader thread's body: relays the agent's output until it ends, then ends the
// current session with an exit error.
void read_loop(util::UniqueFd out, std::shared_ptr<SessionState> state, rpc::StreamSender events,
               util::Sender<SessionAck> acks);

// The catalog answer's entries of `provider`. Throws SidecarError (Io).
std::vector<ModelInfo> parse_model_catalog(const util::json& response, const std::string& provider);

// The arguments of the agent's command line for `config`.
std::vector<std::string> spawn_arguments(const PiConfig& config);

class PiEngine {
 public:
  // Starts the process and its reader thread. Throws SidecarError (Kind::Spawn).
  static std::shared_ptr<PiEngine> spawn(PiConfig config, rpc::StreamSender events, PiLimits limits = {});
  ~PiEngine();
  PiEngine(const PiEngine&) = delete;
  PiEngine& operator=(const PiEngine&) = delete;

  // Opens a session when the engine keeps none in a file, makes `session_id` current
  // and sends the prompt. Throws SidecarError.
  void prompt(const std::string& session_id, std::string_view prompt, const std::optional<std::string>& doc_id);
  // Stops relaying the current session and asks the agent to abort. Throws SidecarError.
  void abort();
  // True while the process has not exited.
  bool is_alive();
  // Closes the agent's input, waits for it to end, then kills it. Later calls do nothing.
  void shutdown();

  pid_t pid() const { return pid_; }
  bool has_session_file() const { return has_session_file_; }

 private:
  PiEngine(util::SpawnedChild started, PiLimits limits, bool has_session_file);
  void write_line(const std::string& line);

  PiLimits limits_;
  pid_t pid_;
  const bool has_session_file_;
  std::mutex child_mu_;
  util::OwnedChild child_;
  std::shared_ptr<SessionState> state_ = std::make_shared<SessionState>();
  std::mutex input_mu_;
  util::UniqueFd input_;
  std::mutex acks_mu_;
  std::optional<util::Receiver<SessionAck>> acks_;
  std::atomic<std::uint64_t> next_session_{1};
};

// The model catalog of `provider` from a throw-away agent process. Throws SidecarError.
std::vector<ModelInfo> list_models(const std::filesystem::path& program, const std::filesystem::path& agent_dir,
                                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                                   const std::string& provider,
                                   std::chrono::milliseconds answer_wait = std::chrono::seconds(10));

}  // namespace quillo_core::pi_rpc

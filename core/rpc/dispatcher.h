#pragma once
// The tool server: answers the tool calls of one agent runtime against the open vault,
// in JSON-RPC 2.0 lines (one message a line in, at most one reply line out), and
// turns the runtime's `event.stream` notifications into stream events.
//
// One Dispatcher per runtime process, built and then shared between the threads that
// hand it lines (the agent host's output reader, one thread per tool-socket client).
// Its state is reached only through its locks: the vault methods hold the vault-core
// lock for the whole call, the image methods only to copy the vault root, and no lock
// is held while an image is generated. It never takes the application-state lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand_loom/scope.h"
#include "core/brand_loom/search.h"
#include "core/images/images.h"
#include "core/rpc/core_state.h"
#include "core/rpc/stream_event.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_core::rpc {

// JSON-RPC error codes of the tool protocol.
inline constexpr int kParseError = -32700;
inline constexpr int kUnknownMethod = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kToolFailed = -32000;

inline constexpr const char* kCorePoisoned = "internal error: state lock poisoned";
inline constexpr const char* kUseReadReference = "Use read_reference for attached files.";

// A tool call's failure: the reply's error code and message.
struct ToolError {
  int code = kToolFailed;
  std::string message;
};

// The image generator the `tool.generate_image` method uses. Throws
// images::ImageError.
class ImageTool {
 public:
  virtual ~ImageTool() = default;
  virtual images::GeneratedImage generate(const std::filesystem::path& vault_root, std::string_view prompt) = 0;
};

// The alt text of a generated image made from its prompt: control characters and
// ( ) * < > [ \ ] _ ` become spaces, runs of white space one space, both ends
// trimmed; more than 80 characters are cut to 79 (trailing white space removed)
// followed by "…".
std::string alt_text(std::string_view prompt);

// What one request session may reach besides the vault: its attached references and
// its company-knowledge scope.
struct SessionGrants {
  std::vector<std::string> references;
  std::optional<brand_loom::BrandLoomScope> brand_loom;

  bool operator==(const SessionGrants&) const = default;
};

class Dispatcher {
 public:
  // The open vault core and the sending end of the runtime's stream channel; no
  // image tool and no company-knowledge backend.
  Dispatcher(SharedCore core, StreamSender events);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Builders, used before the Dispatcher is shared; each replaces what was there.
  // With an image tool `tool.generate_image` exists.
  Dispatcher& with_images(std::shared_ptr<ImageTool> images);
  // The company-knowledge search and workflow reads of the company tools.
  Dispatcher& with_brand_loom(std::shared_ptr<brand_loom::BrandLoomSearch> backend);

  // Handles one line (without its line end) and gives the reply line (without its
  // line end), or nothing when no reply is due. Never throws: whatever a method
  // throws becomes a -32000 reply carrying its text.
  std::optional<std::string> handle_line(std::string_view line) const;
  // The same for a line already read by read_message.
  std::optional<std::string> handle_message(util::json message) const;
  // Reads one line as handle_line does; nothing when it is not JSON (handle_line
  // answers such a line with a parse error).
  static std::optional<util::json> read_message(std::string_view line);

  // Runs one method and gives its result, or its tool error. Never throws.
  util::Outcome<util::json, ToolError> call(std::string_view method, const util::json& params) const;

  // Grants by request session, given when a prompt is sent and ended with the session.
  // Each replaces the session's grant of its kind.
  void allow_session_references(const std::string& session, std::vector<std::string> paths) const;
  void allow_session_brand_loom(const std::string& session, brand_loom::BrandLoomScope scope) const;
  // Ends every grant of the session.
  void end_reference_session(const std::string& session) const;
  // The session's grants; nothing when it has none.
  std::optional<SessionGrants> session_grants(const std::string& session) const;

 private:
  util::json vault_method(CoreState& core, std::string_view method, const util::json& params) const;
  util::json generate_image(const util::json& params) const;
  util::json import_generated_image(const util::json& params) const;
  // The vault root, copied under the vault-core lock; ToolError when it is poisoned.
  std::filesystem::path vault_root() const;

  SharedCore core_;
  StreamSender events_;
  std::shared_ptr<ImageTool> images_;
  std::shared_ptr<brand_loom::BrandLoomSearch> brand_loom_;
  mutable std::mutex grants_mu_;
  mutable std::map<std::string, SessionGrants, std::less<>> grants_;
};

}  // namespace quillo_core::rpc

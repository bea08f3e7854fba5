#pragma once
// The tool server: answers the tool calls of one agent runtime against the open vault,
// in JSON-RPC 2.0 lines (one message a line in, at most one reply line out), and
// turns the runtime's `event.stream` notifications into stream events.
//
// One Dispatcher per runtime process, built and then shared between the threads that
// hand it lines (the agent host's output reader, one thread per tool-socket client).
// It holds the handle of the vault it was started on (documents::PinnedVault), whose
// calls take the vault lock for their own span: the vault methods go through them, the
// image, reference and company methods ask it only for the vault root, and no lock is
// held while an image is generated or the company service is asked. It never takes
// the agent runtime's lock.
//
// References and company knowledge are reached only through grants: per request
// session for a runtime that serves many requests, fixed at construction for one
// that serves a single request.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tools/tools.h"
#include "core/brand_loom/authorize.h"
#include "core/brand_loom/scope.h"
#include "core/images/images.h"
#include "core/documents/document_service.h"
#include "core/orvane/company_search.h"
#include "core/rpc/stream_event.h"
#include "core/util/guarded.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_core::rpc {

// JSON-RPC error codes of the tool protocol.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kUnknownMethod = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kToolFailed = -32000;

inline constexpr const char* kCorePoisoned = documents::kVaultPoisoned.data();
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

// What one request session may reach besides the vault: its attached references
// (sorted) and its company-knowledge scope.
struct SessionGrants {
  std::vector<std::string> references;
  std::optional<brand_loom::BrandLoomScope> brand_loom;

  bool operator==(const SessionGrants&) const = default;
};

// The texts of grant refusals and company-tool failures, which the agent gets as
// tool errors.
inline constexpr const char* kReferenceNotAttached = "This reference is not attached to the current document or frame.";
inline constexpr const char* kBrandLoomNotEnabled = "Brand Loom is not enabled for this document request.";
inline constexpr const char* kBrandLoomUnavailable = "Brand Loom is unavailable in this runtime.";
inline constexpr const char* kKnowledgeNotEnabled = "Company knowledge is not enabled for this request.";
inline constexpr const char* kBadQuery = company::kInvalidQuery.data();
inline constexpr const char* kWorkspaceUnavailable = "Workspace is unavailable.";
inline constexpr const char* kSearchEnded = "This request ended before Brand Loom returned. No result was shared.";
inline constexpr const char* kWorkflowNotEnabled = "Company workflow is not enabled for this request.";
inline constexpr const char* kToolNotDeclared = "This tool is not declared by the company workflow.";
inline constexpr const char* kCompanyUnavailable = "Company context is unavailable.";
inline constexpr const char* kCompanyRequestEnded = "This company request ended. No source was shared.";
inline constexpr const char* kInvalidCompanySource = "Invalid company source.";
inline constexpr const char* kCompanyReportTooLarge = "The stored company report is too large. Open it in Orvane.";
inline constexpr const char* kInvalidArticle = "Invalid prepared article.";
inline constexpr const char* kArticleTooLarge = "Prepared article exceeds the supported limit.";

// Caps of the company tools: a workflow tool's result and a prepared article as
// compact JSON text in bytes.
inline constexpr std::size_t kMaxWorkflowResultBytes = 524'288;
inline constexpr std::size_t kMaxArticleBytes = 1'048'576;

// The local structure check of a prepared article (any JSON value; null when the
// call has none): the result of `tool.validate_prepared_article` before its
// envelope. ToolError -32602 when the article cannot be written as JSON, is too
// large or is not an object.
util::Outcome<util::json, ToolError> check_prepared_article(const util::json& article);

class Dispatcher {
 public:
  // The open vault and the sending end of the runtime's stream channel; no image
  // tool and no company-knowledge backend.
  Dispatcher(documents::PinnedVault vault, StreamSender events);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Builders, used before the Dispatcher is shared; each replaces what was there.
  // With an image tool `tool.generate_image` exists.
  Dispatcher& with_images(std::shared_ptr<ImageTool> images);
  // The company-knowledge search and workflow reads of the company tools.
  Dispatcher& with_brand_loom(std::shared_ptr<orvane::BrandLoomSearch> backend);
  // What checks a company scope again around each company tool call (the real
  // checks unless a test gives its own).
  Dispatcher& with_authorizer(std::shared_ptr<const brand_loom::Authorizer> authorizer);
  // Fixed grants, for a runtime that serves one request: its reference paths
  // (possibly none) and its company scope. After with_reference_paths the grants are
  // fixed for good: session grants are no longer looked at and `session_id` is
  // ignored.
  Dispatcher& with_reference_paths(std::vector<std::string> paths);
  Dispatcher& with_brand_loom_scope(std::optional<brand_loom::BrandLoomScope> scope);

  // Handles one line (without its line end) and gives the reply line (without its
  // line end), or nothing when no reply is due. Never throws: whatever a method
  // throws becomes a -32000 reply carrying its text.
  std::optional<std::string> handle_line(std::string_view line) const;
  // The same for a client that waits on every line but its notifications (a tool
  // socket's): a line that is JSON but no request, not an object or an object
  // without a method, is answered with -32600 "invalid request" and the line's id
  // (null when it has none) instead of nothing.
  std::optional<std::string> answer_line(std::string_view line) const;
  // The same as handle_line for a line already read by read_message.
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
  // Ends every grant of the session: its scope first, then its references.
  void end_reference_session(const std::string& session) const;
  // Takes back the fixed grants: the scope becomes absent and the reference set
  // empty, so every reference and company call is refused from then on.
  void revoke_fixed_references() const;
  // The session's grants; nothing when it has none.
  std::optional<SessionGrants> session_grants(const std::string& session) const;

 private:
  // A vault tool (`tool`, of `method`), or the unknown-method error.
  util::json vault_method(std::optional<agent_tools::Tool> tool, std::string_view method,
                          const util::json& params) const;
  util::json generate_image(const util::json& params) const;
  util::json import_generated_image(const util::json& params) const;
  util::json read_reference(const util::json& params) const;
  util::json search_brand_loom(const util::json& params) const;
  // A company workflow tool.
  util::json workflow_tool(agent_tools::Tool tool, const util::json& params) const;
  // The vault root; a -32000 tool error with the text `poisoned` when the vault lock
  // is poisoned, with the vault's own text for any other failure.
  std::filesystem::path vault_root(const char* poisoned = kCorePoisoned) const;

  // Whether the call's parameters name a granted reference path; the scope they
  // reach, copied out of its table.
  bool reference_granted(std::string_view path, const util::json& params) const;
  std::optional<brand_loom::BrandLoomScope> scope_for(const util::json& params) const;

  template <class T>
  using Table = util::Guarded<T>;
  using PathSet = std::set<std::string, std::less<>>;

  documents::PinnedVault vault_;
  StreamSender events_;
  std::shared_ptr<ImageTool> images_;
  std::shared_ptr<orvane::BrandLoomSearch> brand_loom_;
  std::shared_ptr<const brand_loom::Authorizer> authorizer_ = std::make_shared<const brand_loom::Authorizer>();
  // Set by with_reference_paths only, before the Dispatcher is shared.
  bool fixed_mode_ = false;
  // The four grant tables, each behind a lock of its own; none of these locks is
  // held together with another or with the vault lock.
  mutable Table<std::optional<PathSet>> fixed_references_;
  mutable Table<std::optional<brand_loom::BrandLoomScope>> fixed_scope_;
  mutable Table<std::map<std::string, PathSet, std::less<>>> session_references_;
  mutable Table<std::map<std::string, brand_loom::BrandLoomScope, std::less<>>> session_scopes_;
};

}  // namespace quillo_core::rpc

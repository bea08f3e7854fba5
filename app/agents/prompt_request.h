#pragma once
// One agent request as the request entry hands it to an engine: what the front end
// sent, after the company context, the skills and the test mode have shaped it.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/brand_loom/scope.h"
#include "core/conversation/request.h"
#include "core/util/cancel_token.h"
#include "core/util/json.h"

namespace quillo_app {

// Environment variables for a runtime, in order: (name, value).
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct PromptRequest {
  EnvPairs env;                    // the key pair of the profile, or the test mode's pair
  std::string session_id;
  std::string prompt;              // with the skills and company instructions in front
  std::optional<std::string> doc_id;
  std::vector<std::string> reference_paths;
  std::optional<quillo_core::conversation::ConversationRequest> conversation;
  std::optional<quillo_core::brand_loom::BrandLoomScope> scope;
  // The extensions the catalog accepted, as the runtimes load them (addons::runtime_list).
  quillo_core::util::json extensions = quillo_core::util::json::array();
  // The request's cancellation token from its entry (none: it cannot be cancelled
  // before its prompt is out).
  std::shared_ptr<quillo_core::util::CancelToken> cancel;
};

}  // namespace quillo_app

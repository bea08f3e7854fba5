#pragma once
// The Orvane state: the second piece of shared state, registered at start-up and
// handed to the Orvane, company-preference and delivery commands (CommandContext).
//
// It holds the process's one Orvane client, made on first use. Until the service
// client is built, the client made here is a stand-in whose company-knowledge
// operations fail with kOrvaneUnavailable; making it never fails.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/brand_loom/search.h"

namespace quillo_app::orvane_auth {

// The failure of every operation of the stand-in client.
inline constexpr std::string_view kOrvaneUnavailable = "The Orvane connection is not available in this build.";

class OrvaneState {
 public:
  // The one shared client, made on the first call. When making it fails, that
  // failure's text is kept and thrown (std::runtime_error) on this and every later
  // call. Safe to call from any thread.
  std::shared_ptr<quillo_core::brand_loom::BrandLoomSearch> client();

 private:
  std::once_flag made_;
  std::shared_ptr<quillo_core::brand_loom::BrandLoomSearch> client_;
  std::string error_;  // the creation failure, when there is no client
};

}  // namespace quillo_app::orvane_auth

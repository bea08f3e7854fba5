#pragma once
// The Orvane state: the second piece of shared state, registered at start-up and
// handed to the Orvane, company-preference and delivery commands (CommandContext).
//
// It holds one slot, filled once on first use with the process's Orvane client or
// with the text of the error that kept it from being built; a failed build is never
// retried. Filling it depends only on an environment snapshot taken when the state
// is made and on the factories of the credential store and of the system browser:
// - QUILLO_ORVANE_ORIGIN, when set (even empty) and valid UTF-8, names the service;
//   otherwise the built-in origin (the build setting QUILLO_ORVANE_DEFAULT_ORIGIN);
// - an origin that fails validate_origin fills the slot with "Invalid Orvane origin";
// - QUILLO_ORVANE_MANUAL_BROWSER exactly "1" with an origin beginning
//   "http://127.0.0.1" selects the ManualFixtureBrowser; anything else the system
//   browser.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/orvane/client.h"
#include "core/util/env.h"

namespace quillo_app::orvane_auth {

using quillo_core::orvane::OrvaneClient;

// The origin used when QUILLO_ORVANE_ORIGIN is not set.
std::string_view default_origin();

// What Connect answers when no service is named: the origin is the built-in
// placeholder.
inline constexpr std::string_view kNoServiceConfigured = "No Orvane service is configured for this build.";

// Whether the origin is a placeholder that names no service: its host lies in the
// reserved ".invalid" domain, which never resolves.
bool names_no_service(std::string_view origin);

struct ClientFactories {
  std::function<std::shared_ptr<quillo_core::orvane::CredentialStore>()> store;
  std::function<std::shared_ptr<quillo_core::orvane::BrowserOpener>()> system_browser;
  quillo_core::orvane::ClientOptions options;
};

// The running application's: the keyring store (OrvaneKeychain) and the desktop's
// browser (SystemBrowser).
ClientFactories application_factories();

// Builds the client from `env` and the factories as described above; the error is
// the slot's text.
quillo_core::util::Outcome<std::shared_ptr<OrvaneClient>> build_client(const quillo_core::util::EnvVars& env,
                                                                       const ClientFactories& factories);

class OrvaneState {
 public:
  // The running application's: the process environment as it is now and the
  // application's factories.
  OrvaneState();
  OrvaneState(quillo_core::util::EnvVars env, ClientFactories factories);

  // The one shared client, built on the first call; callers arriving while it is
  // built wait for it. When building failed, that error's text is thrown
  // (std::runtime_error) on this and every later call. Safe from any thread.
  std::shared_ptr<OrvaneClient> client();

  // Whether a service is named: QUILLO_ORVANE_ORIGIN is set, or the built-in origin is
  // not a placeholder.
  bool service_configured() const;

 private:
  quillo_core::util::EnvVars env_;
  ClientFactories factories_;
  std::once_flag made_;
  std::shared_ptr<OrvaneClient> client_;
  std::string error_;  // the build failure, when there is no client
};

}  // namespace quillo_app::orvane_auth

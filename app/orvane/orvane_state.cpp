/*
 * Builds the Orvane client lazily from an environment snapshot and keeps either the client or the
 * error text for the life of the state. The origin is settled and validated first, then the
 * browser is chosen, and only then is the credential store made and the client created. Whether a
 * service is named can be asked without building anything.
 */
#include "app/orvane/orvane_state.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "app/orvane/system_browser.h"
#include "core/orvane/keychain.h"
#include "core/orvane/origin.h"
#include "core/util/utf8.h"

namespace quillo_app::orvane_auth {

namespace orvane = quillo_core::orvane;
namespace util = quillo_core::util;

std::string_view default_origin() { return QUILLO_ORVANE_DEFAULT_ORIGIN; }

bool names_no_service(std::string_view origin) {
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view host = origin.substr(scheme + 3);
  host = host.substr(0, host.find_first_of(":/"));
  constexpr std::string_view kReserved = ".invalid";
  // The bare host "invalid" matches too, while "notinvalid" does not, because the suffix includes
  // its dot.
  return host == kReserved.substr(1) || host.ends_with(kReserved);
}

ClientFactories application_factories() {
  return {[] { return std::make_shared<orvane::OrvaneKeychain>(); },
          [] { return std::make_shared<SystemBrowser>(); },
          {}};
}

util::Outcome<std::shared_ptr<OrvaneClient>> build_client(const util::EnvVars& env, const ClientFactories& factories) {
  std::string origin(default_origin());
  if (auto set = env.get("QUILLO_ORVANE_ORIGIN"); set && util::is_valid_utf8(*set)) origin = std::string(*set);
  QUILLO_TRY(orvane::validate_origin(origin));
  std::shared_ptr<orvane::BrowserOpener> browser;
  if (env.get("QUILLO_ORVANE_MANUAL_BROWSER") == "1" && origin.starts_with("http://127.0.0.1")) {
    browser = std::make_shared<orvane::ManualFixtureBrowser>();
  } else {
    browser = factories.system_browser();
  }
  return OrvaneClient::create(origin, factories.store(), std::move(browser), factories.options);
}

OrvaneState::OrvaneState() : OrvaneState(util::EnvVars::current(), application_factories()) {}

OrvaneState::OrvaneState(util::EnvVars env, ClientFactories factories)
    : env_(std::move(env)), factories_(std::move(factories)) {}

bool OrvaneState::service_configured() const {
  auto set = env_.get("QUILLO_ORVANE_ORIGIN");
  // The same test build_client uses to take the variable over the built-in origin, so the two must
  // change together.
  if (set && util::is_valid_utf8(*set)) return true;
  return !names_no_service(default_origin());
}

std::shared_ptr<OrvaneClient> OrvaneState::client() {
  // The exception is caught inside the callable because call_once treats one that throws as not
  // yet run, and the next caller would build again.
  std::call_once(made_, [this] {
    try {
      auto built = build_client(env_, factories_);
      if (built) {
        client_ = *built;
      } else {
        error_ = built.error;
      }
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  });
  if (!client_) throw std::runtime_error(error_);
  return client_;
}

}  // namespace quillo_app::orvane_auth

#pragma once
// The credential store of the running application: the saved connection in the
// process's secret store (core/secrets), under the service "app.quillo.desktop.connection"
// and the account names of the client.
#include "core/orvane/credential_store.h"

namespace quillo_core::orvane {

// A stateless store that any thread may use. Each operation is one synchronous
// call of the secret store:
// - get: the stored text, or nothing when there is no entry; any failure
//   (unreachable store, locked or refusing store, a value that is not UTF-8) is
//   "Orvane Keychain unavailable";
// - put: an unreachable store is "Orvane Keychain unavailable", any other failure
//   "Could not save Orvane connection";
// - remove: a missing entry is success; an unreachable store is "Orvane Keychain
//   unavailable", any other failure "Could not clear Orvane connection".
// No stored value or token ever appears in an error or a diagnostic.
class OrvaneKeychain final : public CredentialStore {
 public:
  util::Outcome<std::optional<std::string>> get(std::string_view account) override;
  util::Outcome<void> put(std::string_view account, std::string_view value) override;
  util::Outcome<void> remove(std::string_view account) override;
};

}  // namespace quillo_core::orvane

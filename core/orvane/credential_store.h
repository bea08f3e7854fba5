#pragma once
// Where the saved connection lives: the credential store the Orvane client holds.
// The application's only implementation is OrvaneKeychain, over the process's
// secret backend; tests give the client a double.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/outcome.h"

namespace quillo_core::orvane {

// The store's failure texts. The front end matches on the first one; none of them
// passes through the platform words.
inline constexpr std::string_view kKeychainUnavailable = "Orvane Keychain unavailable";
inline constexpr std::string_view kCouldNotSave = "Could not save Orvane connection";
inline constexpr std::string_view kCouldNotClear = "Could not clear Orvane connection";

// The secret-store service name of every entry: the application's id and ".connection".
inline constexpr std::string_view kKeychainService = "app.quillo.desktop.connection";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The text stored under `account`; nothing when there is no entry; or an error text.
  virtual util::Outcome<std::optional<std::string>> get(std::string_view account) = 0;
  // Creates the entry or replaces its value; success or an error text.
  virtual util::Outcome<void> put(std::string_view account, std::string_view value) = 0;
  // Deletes the entry; deleting one that does not exist succeeds.
  virtual util::Outcome<void> remove(std::string_view account) = 0;
};

}  // namespace quillo_core::orvane

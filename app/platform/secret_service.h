#pragma once
// The process's secret store on Linux: the desktop session's Secret Service, reached
// through libsecret. One schema for all of Quillo's secrets, "app.quillo.desktop.Secret",
// with the string attributes `service` and `account`; values go to the default
// collection. There is never a plain-file fallback: without a reachable Secret
// Service every operation fails.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/secrets.h"

namespace quillo_app::platform {

inline constexpr const char* kSecretSchemaName = "app.quillo.desktop.Secret";

// Blocking libsecret calls on the caller's thread (libsecret is safe to call from
// several threads). A GError becomes a SecretError carrying its message: Unreachable
// when the session bus or the Secret Service on it could not be reached, Failed
// otherwise (a locked collection, a refused request).
class SecretServiceBackend : public quillo_core::secrets::SecretBackend {
 public:
  std::optional<std::string> get(const quillo_core::secrets::SecretKey& key) override;
  void set(const quillo_core::secrets::SecretKey& key, std::string_view value) override;
  void remove(const quillo_core::secrets::SecretKey& key) override;
};

}  // namespace quillo_app::platform

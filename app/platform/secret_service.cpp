#include "app/platform/secret_service.h"

#include <libsecret/secret.h>

namespace quillo_app::platform {

namespace {

using quillo_core::secrets::SecretError;
using quillo_core::secrets::SecretKey;

const SecretSchema* schema() {
  static const SecretSchema s = {kSecretSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Failing to reach the bus is an I/O error of the connection; failing to reach the
// service on it is one of the bus's own errors about names and activation.
bool unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// Throws the SecretError for `error` (which it frees).
[[noreturn]] void fail(GError* error) {
  SecretError e(unreachable(error) ? SecretError::Kind::Unreachable : SecretError::Kind::Failed,
                error->message != nullptr ? error->message : "the Secret Service failed");
  g_error_free(error);
  throw e;
}

}  // namespace

std::optional<std::string> SecretServiceBackend::get(const SecretKey& key) {
  GError* error = nullptr;
  // The value's own bytes, so that one which is not UTF-8 is reported by the caller
  // rather than read as no value.
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", key.service.c_str(),
                                                          "account", key.account.c_str(), nullptr);
  if (error != nullptr) fail(error);
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string out(bytes, length);
  secret_value_unref(value);
  return out;
}

void SecretServiceBackend::set(const SecretKey& key, std::string_view value) {
  GError* error = nullptr;
  const std::string label = "Quillo: " + key.account;
  // Stored as the exact bytes given, as text.
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                    "service", key.service.c_str(), "account", key.account.c_str(), nullptr);
  secret_value_unref(secret);
  if (error != nullptr) fail(error);
}

void SecretServiceBackend::remove(const SecretKey& key) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", key.service.c_str(), "account",
                             key.account.c_str(), nullptr);
  if (error != nullptr) fail(error);
}

}  // namespace quillo_app::platform

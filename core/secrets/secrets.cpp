/*
 * Holds the process's single secret backend and forwards each operation to it. install() must come
 * before the first operation; until then backend() throws, so callers get an error rather than a
 * null dereference.
 */
#include "core/secrets/secrets.h"

#include <utility>

#include "core/util/utf8.h"

namespace quillo_core::secrets {

namespace {

// Written once before any thread starts, read only afterwards, so it needs no lock.
std::unique_ptr<SecretBackend>& slot() {
  static std::unique_ptr<SecretBackend> backend;
  return backend;
}

SecretBackend& backend() {
  SecretBackend* b = slot().get();
  if (b == nullptr) throw SecretError(SecretError::Kind::Unreachable, std::string(kNoSecretStore));
  return *b;
}

}  // namespace

void install(std::unique_ptr<SecretBackend> backend) {
  if (!backend) throw std::logic_error("secret backend: nothing to install");
  // Checked before the move, so a refused second call leaves the first backend serving.
  if (slot()) throw std::logic_error("secret backend: already installed");
  slot() = std::move(backend);
}

bool installed() { return slot() != nullptr; }

std::optional<std::string> get(const SecretKey& key) {
  std::optional<std::string> value = backend().get(key);
  // An absent value passes through as none; an empty string is valid UTF-8 and comes back as a
  // stored value.
  if (value && !util::is_valid_utf8(*value)) {
    throw SecretError(SecretError::Kind::Failed, std::string(kNotUtf8Secret));
  }
  return value;
}

void set(const SecretKey& key, std::string_view value) { backend().set(key, value); }

void remove(const SecretKey& key) { backend().remove(key); }

}  // namespace quillo_core::secrets

#pragma once
// The process's one secret store: provider API keys, the saved Orvane connection and
// any other secret Quillo keeps. The core knows only this interface; the desktop
// layer supplies the real store (the Secret Service on Linux) and every test program
// an in-memory one.
//
// Each secret is a UTF-8 text keyed by a service name and an account name, both
// compared byte for byte. The application id "app.quillo.desktop" is the service of
// provider keys; other parts of Quillo use their own service names.
//
// One backend is installed once, before any thread starts, and stays for the life of
// the process; the functions below reach it from any thread. A backend must therefore
// be safe to call from several threads at once.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillo_core::secrets {

// The service name of provider API keys: the application id.
inline constexpr std::string_view kAppService = "app.quillo.desktop";

struct SecretKey {
  std::string service;
  std::string account;
};

// The failure of one secret-store operation. Its what() is the store's own text,
// passed on unchanged (callers add their own prefix).
class SecretError : public std::runtime_error {
 public:
  enum class Kind {
    // The store could not be reached at all: no session bus, or no secret service
    // on it. Callers word this apart from other failures.
    Unreachable,
    // Any other failure: a locked or refusing store, a stored value that is not UTF-8.
    Failed,
  };

  SecretError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  bool unreachable() const noexcept { return kind_ == Kind::Unreachable; }

 private:
  Kind kind_;
};

// The text of a stored value that is not UTF-8 (a Failed error).
inline constexpr std::string_view kNotUtf8Secret = "the stored secret is not valid UTF-8";
// The text when no backend was installed (an Unreachable error).
inline constexpr std::string_view kNoSecretStore = "no secret store is available";

// A secret store. Every operation is a blocking call on the caller's thread and
// throws SecretError on failure.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The value stored under `key`, or none when nothing is stored there. The value
  // is returned as the store holds it; the free function get() checks it is UTF-8.
  virtual std::optional<std::string> get(const SecretKey& key) = 0;
  // Stores `value` under `key`, replacing what was there.
  virtual void set(const SecretKey& key, std::string_view value) = 0;
  // Removes the value under `key`; nothing stored there is success.
  virtual void remove(const SecretKey& key) = 0;
};

// Installs the process's backend. Call once, before any thread starts; a second
// call throws std::logic_error and keeps the first backend.
void install(std::unique_ptr<SecretBackend> backend);
// True once a backend is installed.
bool installed();

// The operations on the installed backend. Without one, each throws an Unreachable
// SecretError with kNoSecretStore. get() refuses a stored value that is not UTF-8
// with a Failed SecretError carrying kNotUtf8Secret.
std::optional<std::string> get(const SecretKey& key);
void set(const SecretKey& key, std::string_view value);
void remove(const SecretKey& key);

}  // namespace quillo_core::secrets

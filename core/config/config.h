#pragma once
// Model profiles and the profile file `models.json` in the configuration folder, the
// fixed provider ids, provider API keys in the secret store, and the removal of a
// provider's sign-in from the coding agent's credential file.
//
// Nothing is cached: callers load the file afresh for every use. Writers (the profile,
// key and sign-out commands) serialise themselves with their own lock across load,
// change and save; readers rely on the atomic replacement of the file. Everything
// here is blocking file or secret-store work on the caller's thread and takes no lock.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillo_core::config {

// The provider ids the commands accept, compared byte for byte.
inline constexpr std::string_view kProviderIds[] = {"anthropic", "openai", "openai-codex", "google",
                                                    "google-gemini-cli"};

// How the user authenticates with a profile's provider. Written "api_key" and
// "oauth" in the file and in commands; its diagnostic form is "ApiKey" or "Oauth".
enum class AuthMethod { ApiKey, Oauth };

std::string_view auth_text(AuthMethod auth);        // "api_key" or "oauth"
std::string_view auth_debug_name(AuthMethod auth);  // "ApiKey" or "Oauth"
// "api_key" or "oauth" exactly; anything else gives none.
std::optional<AuthMethod> parse_auth(std::string_view text);

struct ModelProfile {
  std::string name;  // its key within the file
  std::string provider;
  std::string model;
  std::optional<std::string> base_url;  // only read from the file and written back
  AuthMethod auth = AuthMethod::ApiKey;

  bool operator==(const ModelProfile&) const = default;
};

// The error of this module. what() is the display text: the system's text for Io,
// the reader's or writer's text for Json, and for Keychain "keyring error: " (in this
// platform's words) followed by the store's own text.
class ConfigError : public std::runtime_error {
 public:
  enum class Kind { Io, Json, Keychain };

  static ConfigError io(const std::string& text) { return ConfigError(Kind::Io, text); }
  static ConfigError io(std::error_code code) { return ConfigError(Kind::Io, code.message()); }
  static ConfigError json(const std::string& text) { return ConfigError(Kind::Json, text); }
  static ConfigError keychain(std::string_view text);

  Kind kind() const noexcept { return kind_; }

 private:
  ConfigError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

// The text a key store check fails with when the store accepted a key but reading
// it back gave none or another text (carried by a Keychain error).
std::string key_not_kept_text();

struct Config {
  std::vector<ModelProfile> profiles;  // in file order
  std::optional<std::string> default_name;  // the file's `default`

  bool operator==(const Config&) const = default;

  // Reads `path`. A missing file is an empty Config. Other read failures are Io; a
  // file that is not the profile object (bad JSON, a repeated member "duplicate field
  // `name`", a missing one "missing field `name`", a value of another type, an `auth`
  // other than "api_key" or "oauth") is Json. Members of other names are ignored.
  // Duplicate profile names and a default naming nothing stay as read.
  static Config load(const std::filesystem::path& path);

  // Writes the Config to `path`: its folder is created when missing (ordinary
  // permissions); the text is pretty-printed with two-space indentation and no final
  // line break, every member written (absent ones as null), written whole to
  // "<name>.tmp" beside it (a stale one is removed first), flushed and renamed over
  // `path` with mode 0666 before the umask. A failure is Io and leaves the old file
  // whole.
  void save(const std::filesystem::path& path) const;

  // Adds the profile, or replaces the first of its name in place. When there is no
  // default, its name becomes the default.
  void upsert_profile(ModelProfile profile);
  // Removes every profile of that name. When it was the default, the first remaining
  // profile becomes the default, or none is left.
  void remove_profile(std::string_view name);
  // Makes the name the default when some profile has it (true); otherwise false and
  // nothing changes.
  bool set_default(std::string_view name);
  // The first profile named by the default, or none (no default, or it names none).
  const ModelProfile* default_profile() const;
  // The first profile with that name and provider, for changing in place, or none.
  ModelProfile* profile_on(std::string_view name, std::string_view provider);
};

// "provider:" followed by the provider id: the secret-store account of its API key.
std::string keychain_account(std::string_view provider);
// The environment variable that carries a provider's API key to a runtime, or none
// for a provider that connects with an account (and for unknown ids).
std::optional<std::string_view> api_key_env_var(std::string_view provider);

// A secret store keyed by account name. Every failure is a ConfigError.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual std::optional<std::string> get(std::string_view account) = 0;
  virtual void set(std::string_view account, std::string_view secret) = 0;
  // Removes the secret; nothing stored is success. ("delete" in other words.)
  virtual void remove(std::string_view account) = 0;
};

// The KeyStore over the process's secret store (core/secrets), under the service
// "app.quillo.desktop". Every failure, the store unreachable included, is Keychain
// with the store's own text; a stored value that is not UTF-8 is a failure.
class KeychainStore : public KeyStore {
 public:
  std::optional<std::string> get(std::string_view account) override;
  void set(std::string_view account, std::string_view secret) override;
  void remove(std::string_view account) override;
};

// Sets the key under the account and reads it back: the store's errors unchanged,
// and Keychain with key_not_kept_text() when the read gives none or another text.
void store_api_key(KeyStore& store, std::string_view account, std::string_view key);

// Removes the provider's member from `auth.json` in the coding agent's folder
// `agent_dir`. A missing file, a top level that is not an object and an object
// without the member all succeed without writing. Otherwise the rest is written
// pretty-printed (two-space indentation), other members unchanged in their order,
// through "auth.json.tmp" (a stale one removed first) with mode 0600 and renamed
// over the file. Read and write failures are Io; a file that is not JSON is Json.
void remove_oauth(const std::filesystem::path& agent_dir, std::string_view provider);

}  // namespace quillo_core::config

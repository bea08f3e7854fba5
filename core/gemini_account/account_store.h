#pragma once
// The Google account store: the private folder "gemini-account" in the configuration
// folder, which keeps the active connection (active.json) and one runtime home per
// connection (epochs/<epoch>), where the Google runtime leaves the account's
// credential files in .gemini. Quillo never reads those files: it only checks that
// the main one exists, is private and is not empty, and deletes them on sign-out or
// after a failed sign-in.
//
// The store is a plain value holding its root path: no lock, no cache, every call
// reads the disk afresh, and it may be used from any thread. Changes (prepare,
// activate, clear_epoch_credentials, disconnect) are serialised by their callers.
// Every path it touches is checked against symbolic links (storage.h). Every error
// is a finished sentence for the user; what was done before a failure stays done.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/outcome.h"

namespace quillo_core::gemini_account {

inline constexpr const char* kInvalidProject =
    "Enter a valid Google Cloud project ID (6–30 lowercase letters, numbers and hyphens).";
inline constexpr const char* kEpochInvalid = "Google account metadata is invalid. Disconnect and reconnect.";
inline constexpr const char* kProjectMetadataInvalid = "Google account project metadata is invalid.";
inline constexpr const char* kMetadataInvalid = "Google account metadata is invalid.";
inline constexpr const char* kMetadataUnreadable = "Google account metadata cannot be read.";
inline constexpr const char* kNoCredentials = "Google sign-in did not save credentials. Reconnect in Settings.";
inline constexpr const char* kMetadataNotSaved = "Google account metadata could not be saved.";
inline constexpr const char* kCleanupUninspectable = "Google credential cleanup could not inspect a file.";
inline constexpr const char* kCleanupUnsafe = "Google credential cleanup found an unsafe file.";
inline constexpr const char* kCredentialsNotRemoved =
    "Google credentials could not be removed. Repair file permissions and retry Disconnect.";
inline constexpr const char* kEpochNameInvalid = "Google account storage contains an invalid epoch.";
inline constexpr const char* kMetadataNotRemoved = "Google account metadata could not be removed.";

// The provider of every Google account connection, the first part of its identity.
inline constexpr std::string_view kGoogleAccountProvider = "google-gemini-cli";

// One connection of the Google account. Copied freely, compared field by field.
struct Connection {
  // A random version-4 UUID in lower-case hyphenated text; names the runtime home.
  std::string epoch;
  // The Google Cloud project, already normalised by validate_project; none when the
  // user gave none.
  std::optional<std::string> project_id;

  bool operator==(const Connection&) const = default;

  // "google-gemini-cli|Oauth|<epoch>|<project id>", the project left out (the text
  // then ends with "|") when there is none. The provider key of the agent host's
  // Google engine.
  std::string identity() const;
};

// The project-id rule of every Google operation. No input, or one that is empty
// once Unicode white space is trimmed from both ends, gives no project. Otherwise
// the trimmed text must be 6 to 30 characters of a-z, 0-9 and "-", begin with a
// letter and end with a letter or digit; it is then the normalised project id.
// Anything else fails with kInvalidProject.
util::Outcome<std::optional<std::string>> validate_project(std::optional<std::string_view> project);

class AccountStore {
 public:
  // The store rooted at "gemini-account" in the configuration folder. Touches nothing.
  explicit AccountStore(const std::filesystem::path& config_dir);

  const std::filesystem::path& root() const { return root_; }

  // The path of the connection's runtime home (epochs/<epoch>), checked against
  // links, not created. Fails with kEpochInvalid for an epoch that is not a
  // lower-case hyphenated UUID, with validate_project's error, or with
  // kProjectMetadataInvalid when the stored project id is not already normalised.
  util::Outcome<std::filesystem::path> home(const Connection& connection) const;

  // A new connection (a fresh epoch and the project id the user typed, normalised)
  // whose folders exist and are private: the root, epochs, the home and its .gemini.
  // active.json is not touched.
  util::Outcome<Connection> prepare(std::optional<std::string_view> project) const;

  // Makes `connection` the active one: its credentials must be present
  // (kNoCredentials otherwise), then active.json is replaced through a synced
  // temporary file and a rename, so a failed write leaves the old file whole.
  util::Outcome<void> activate(const Connection& connection) const;

  // The connection in active.json, or none without that file. The file must be
  // private, at most 4096 bytes, and hold exactly {"epoch": text, "project_id":
  // text or null or missing}; its home must pass `home`.
  util::Outcome<std::optional<Connection>> saved() const;

  // The saved connection when its home holds credentials, else none.
  util::Outcome<std::optional<Connection>> connected() const;

  // True when .gemini/oauth_creds.json in the connection's home is a private,
  // non-empty regular file; false when it is absent or empty.
  util::Outcome<bool> credentials_present(const Connection& connection) const;

  // Deletes the connection's three credential files in .gemini (missing ones are
  // skipped). Anything but a regular file in their place is refused. The folders stay.
  util::Outcome<void> clear_epoch_credentials(const Connection& connection) const;

  // Deletes the credential files of every epoch in epochs and then active.json. An
  // entry whose name is not a canonical UUID stops it with kEpochInvalid. The root,
  // epochs and the epoch folders stay; with no store at all nothing is created.
  util::Outcome<void> disconnect() const;

 private:
  std::filesystem::path root_;
};

}  // namespace quillo_core::gemini_account

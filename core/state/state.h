#pragma once
// The state store: small text values of the open vault that are not documents
// (canvas layouts, frame conversations, per-document preferences), one file per
// key under the vault's ".quillo/state" folder.
//
// A store is a plain value holding only its folder: several stores over the same
// folder may exist at once. It has no cache and no lock; every read goes to the
// file and every write replaces the file in one rename, so a reader sees the old
// value or the new one, never a part. Failures throw StateError.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quillo_core::state {

class StateError : public std::runtime_error {
 public:
  enum class Kind { InvalidKey, Io };

  // "invalid state key: " and the key as given.
  static StateError invalid_key(std::string key_as_given);
  // The system's own text for `code`, or `text` when given.
  static StateError io(std::error_code code);
  static StateError io(std::error_code code, const std::string& text);

  Kind kind() const noexcept { return kind_; }
  // The key of InvalidKey; empty for Io.
  const std::string& key() const noexcept { return key_; }
  // The operating-system error of Io; empty for InvalidKey.
  std::error_code code() const noexcept { return code_; }

 private:
  StateError(Kind kind, std::string key, std::error_code code, const std::string& text)
      : std::runtime_error(text), kind_(kind), key_(std::move(key)), code_(code) {}
  Kind kind_;
  std::string key_;
  std::error_code code_;
};

class StateStore {
 public:
  // The store of the vault at `vault_root` (the vault's canonical root). Creates
  // ".quillo/state" and any missing parents (0777 before the umask); Io on failure.
  static StateStore open(const std::filesystem::path& vault_root);

  const std::filesystem::path& folder() const noexcept { return folder_; }

  // The key's file: the state folder joined with the key, each "/" a folder
  // separator. A key is one or more segments joined by "/", each segment one or
  // more of the bytes a-z, 0-9 and "-", with no length limit beyond what the file
  // system takes; any other key is refused with InvalidKey.
  std::filesystem::path path_for(std::string_view key) const;

  // The stored text, exactly its bytes; nothing when the key has no file. Io for
  // any other failure: a folder at that path, no permission, bytes that are not
  // UTF-8.
  std::optional<std::string> read(std::string_view key) const;

  // Stores `value` (UTF-8 text) as the key's file, replacing it in one rename
  // (the file ends owner-only). The key's folders are created as needed. Io on
  // failure, with no temporary file left and the old value intact.
  void write(std::string_view key, std::string_view value) const;

 private:
  explicit StateStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace quillo_core::state

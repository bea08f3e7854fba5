#pragma once
// The unsaved-buffer journal: the editor's unsaved text of each document, kept on
// disk so that edits made since the last save survive a crash.
//
// One small JSON file per document in the vault's ".quillo/journal" folder, named
// by the SHA-256 of the document id and overwritten by each record. An entry notes
// the content hash of the text its buffer was based on (its base), so that restoring
// it never writes over a file that was changed since without the writer choosing to.
// The journal does not read documents itself and does not check that they exist. It
// takes no lock: the application uses it under its state lock. Failures throw
// JournalError.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/vault/vault.h"

namespace quillo_core::journal {

class JournalError : public std::runtime_error {
 public:
  enum class Kind { Io, Json };

  // The system's own text for `code`, or `text` when given.
  static JournalError io(std::error_code code);
  static JournalError io(std::error_code code, const std::string& text);
  // An entry that cannot be encoded as JSON.
  static JournalError json(const std::string& text);

  Kind kind() const noexcept { return kind_; }
  // The operating-system error of Io; empty for Json.
  std::error_code code() const noexcept { return code_; }

 private:
  JournalError(Kind kind, std::error_code code, const std::string& text)
      : std::runtime_error(text), kind_(kind), code_(code) {}
  Kind kind_;
  std::error_code code_;
};

// One entry: the document and its unsaved text, whole, and the base: the content hash
// of the text the buffer was based on, "" when there was no file. Stored as the
// compact JSON object {"doc_id":...,"buffer":...,"base":...}; an entry written
// without a base (by an older Quillo, or when the file could not be read) has no
// "base" member.
struct Entry {
  vault::DocId doc_id;
  std::string buffer;
  std::optional<std::string> base;
};

// Whether `entry` still holds text its document's file lacks, given the file's
// content hash now ("" when there is no file, as for a base): whenever the file holds
// other text, whatever the base (the writer decides, when it is restored, between
// it and a file saved since). The entry of a document that is gone still counts.
bool holds_unsaved(const Entry& entry, const std::string& disk_hash);

class Journal {
 public:
  // The journal of the vault at `vault_root` (the vault's canonical root). Creates
  // ".quillo/journal" and any missing parents (0777 before the umask); Io on
  // failure.
  static Journal open(const std::filesystem::path& vault_root);

  const std::filesystem::path& folder() const noexcept { return folder_; }

  // The entry file of `id`: the lower-case hex SHA-256 of the id's bytes and ".json".
  std::filesystem::path entry_path(const vault::DocId& id) const;

  // Stores `buffer` as the entry of `id` with its base (see Entry), replacing any
  // earlier one in one rename (the file ends owner-only). On failure the entry file
  // is left as it was: Io for the file system, Json when the text is not UTF-8 and
  // cannot be encoded.
  void record(const vault::DocId& id, std::string_view buffer,
              const std::optional<std::string>& base = std::nullopt) const;

  // Removes the entry of `id`; no entry is no error. Io on any other failure.
  void clear(const vault::DocId& id) const;

  // Every readable entry, in the order of the folder listing. Only files whose
  // extension is exactly "json" are looked at; one that cannot be read as UTF-8,
  // is no strict JSON object with string members "doc_id" and "buffer" (and a
  // "base" that is a string when there is one), or whose doc_id is no valid id, is
  // skipped and left in place. Nothing is removed. Io
  // when the folder cannot be listed.
  std::vector<Entry> recover() const;

 private:
  explicit Journal(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace quillo_core::journal

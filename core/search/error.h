#pragma once
// The error of the full-text index.
#include <optional>
#include <stdexcept>
#include <string>

#include "core/vault/vault.h"

namespace quillo_core::search {

// what() is the display text: the text the error carries, nothing added.
class SearchError : public std::runtime_error {
 public:
  enum class Kind {
    Index,  // the index itself failed (out of memory, out of document numbers)
    Query,  // the query parser refused the query text
    Vault,  // a vault operation failed while building
  };

  static SearchError index(const std::string& text) { return SearchError(Kind::Index, text, std::nullopt); }
  static SearchError query(const std::string& text) { return SearchError(Kind::Query, text, std::nullopt); }
  static SearchError vault(const vault::VaultError& e) { return SearchError(Kind::Vault, e.what(), e); }

  Kind kind() const noexcept { return kind_; }
  // The vault error of the Vault case; empty otherwise.
  const std::optional<vault::VaultError>& vault_error() const noexcept { return vault_error_; }

 private:
  SearchError(Kind kind, const std::string& text, std::optional<vault::VaultError> e)
      : std::runtime_error(text), kind_(kind), vault_error_(std::move(e)) {}
  Kind kind_;
  std::optional<vault::VaultError> vault_error_;
};

}  // namespace quillo_core::search

#pragma once
// The error of the full-text index.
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

  static SearchError index(const std::string& text) { return SearchError(Kind::Index, text); }
  static SearchError query(const std::string& text) { return SearchError(Kind::Query, text); }
  static SearchError vault(const vault::VaultError& e) { return SearchError(Kind::Vault, e.what()); }

  Kind kind() const noexcept { return kind_; }

 private:
  SearchError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

}  // namespace quillo_core::search

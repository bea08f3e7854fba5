#pragma once
// Edit proposals: the agent never writes a document directly; it proposes to
// replace one exact, unique piece of a document's text (or to append text), and
// the proposal waits in memory until it is applied or rejected.
//
// The store lives in the vault core and is used only under the vault-core mutex;
// it takes no lock of its own. Failures throw ProposeError.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault/vault.h"

namespace quillo_core::proposals {

// Only Pending proposals can be applied or rejected; every other status is final.
enum class ProposalStatus { Pending, Applied, Rejected, Stale };

// "pending", "applied", "rejected" or "stale".
std::string_view status_name(ProposalStatus status);

struct Proposal {
  vault::DocId doc_id;    // the document to edit
  std::string base_hash;  // the document's content hash when the proposal was made
  std::string old_text;   // the exact text to replace; empty: new_text is appended
  std::string new_text;   // the replacement, or the text to append
  std::uint64_t id = 0;   // unique within the store
  ProposalStatus status = ProposalStatus::Pending;
};

class ProposeError : public std::runtime_error {
 public:
  enum class Kind { Vault, NotFound, NotUnique, Stale, Unknown, NotPending };

  // Carries a vault error: its text, such as "document not found: " and the id.
  static ProposeError vault(const vault::VaultError& error);
  // "old_text not found in document"
  static ProposeError not_found();
  // "old_text occurs " and the count and " times; must be unique"
  static ProposeError not_unique(std::size_t count);
  // "old_text no longer matches exactly once"
  static ProposeError stale();
  // "unknown proposal"
  static ProposeError unknown();
  // "proposal is not pending"
  static ProposeError not_pending();

  Kind kind() const noexcept { return kind_; }
  // The occurrence count of NotUnique; 0 otherwise.
  std::size_t count() const noexcept { return count_; }

 private:
  ProposeError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
  std::size_t count_ = 0;
};

class ProposalStore {
 public:
  // An empty store; the first proposal gets id 0.
  ProposalStore() = default;

  // Proposes to replace the one occurrence of `old_text` in the document by
  // `new_text`, or to append `new_text` when `old_text` is empty. A Pending
  // proposal with the same three values is returned as it is (even when the
  // document changed since); otherwise the new Pending proposal. Vault when the
  // document cannot be read; NotFound or NotUnique unless a non-empty `old_text`
  // occurs exactly once. A returned duplicate or a failure uses no id.
  Proposal propose(const vault::Vault& vault, const vault::DocId& doc_id, std::string old_text,
                   std::string new_text);

  // Applies a Pending proposal: writes the edited document through the vault and
  // returns it as written (updating the search index is the caller's part).
  // Unknown, NotPending; Vault when reading or writing fails (the proposal stays
  // Pending); Stale when the document changed and `old_text` no longer occurs
  // exactly once (the proposal becomes Stale), and Stale too when the file changed
  // between the read and the write (nothing is written; the proposal stays Pending).
  // `after_read`, when given, runs between the read and the write.
  vault::Document apply(std::uint64_t id, const vault::Vault& vault, const std::function<void()>& after_read = {});

  // Marks a Pending proposal Rejected; nothing is written. Unknown, NotPending.
  void reject(std::uint64_t id);

  // The Pending proposals of `doc_id` (copies), in no particular order.
  std::vector<Proposal> pending_for(const vault::DocId& doc_id) const;

 private:
  Proposal& find_pending(std::uint64_t id);

  std::map<std::uint64_t, Proposal> proposals_;
  std::uint64_t next_id_ = 0;
};

}  // namespace quillo_core::proposals

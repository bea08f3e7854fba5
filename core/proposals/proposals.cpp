// The edit proposal store: proposing, applying and rejecting edits.
#include "core/proposals/proposals.h"

#include <optional>

namespace quillo_core::proposals {

namespace {

// A byte that continues a UTF-8 sequence; no character starts there.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset of the first occurrence of `needle` in `text` at or after
// `from` that starts at a character position, or npos.
std::size_t find_at_char(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = text.find(needle, from); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (!continuation(text[at])) return at;
  }
  return std::string_view::npos;
}

// How often a non-empty `needle` occurs in `text`, tried at every character
// position, so overlapping occurrences count separately ("aa" occurs twice in
// "aaa").
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = find_at_char(text, needle, 0); at != std::string_view::npos;
       at = find_at_char(text, needle, at + 1)) {
    ++count;
  }
  return count;
}

vault::Document read(const vault::Vault& vault, const vault::DocId& id) {
  try {
    return vault.read(id);
  } catch (const vault::VaultError& e) {
    throw ProposeError::vault(e);
  }
}

}  // namespace

std::string_view status_name(ProposalStatus status) {
  switch (status) {
    case ProposalStatus::Pending:
      return "pending";
    case ProposalStatus::Applied:
      return "applied";
    case ProposalStatus::Rejected:
      return "rejected";
    case ProposalStatus::Stale:
      return "stale";
  }
  return "pending";
}

ProposeError ProposeError::vault(const vault::VaultError& error) { return ProposeError(Kind::Vault, error.what()); }

ProposeError ProposeError::not_found() { return ProposeError(Kind::NotFound, "old_text not found in document"); }

ProposeError ProposeError::not_unique(std::size_t count) {
  ProposeError e(Kind::NotUnique, "old_text occurs " + std::to_string(count) + " times; must be unique");
  e.count_ = count;
  return e;
}

ProposeError ProposeError::stale() { return ProposeError(Kind::Stale, "old_text no longer matches exactly once"); }

ProposeError ProposeError::unknown() { return ProposeError(Kind::Unknown, "unknown proposal"); }

ProposeError ProposeError::not_pending() { return ProposeError(Kind::NotPending, "proposal is not pending"); }

Proposal ProposalStore::propose(const vault::Vault& vault, const vault::DocId& doc_id, std::string old_text,
                                std::string new_text) {
  const vault::Document doc = read(vault, doc_id);
  for (const auto& [id, p] : proposals_) {
    if (p.status == ProposalStatus::Pending && p.doc_id == doc_id && p.old_text == old_text &&
        p.new_text == new_text) {
      return p;
    }
  }
  if (!old_text.empty()) {
    std::size_t count = count_occurrences(doc.raw, old_text);
    if (count == 0) throw ProposeError::not_found();
    if (count > 1) throw ProposeError::not_unique(count);
  }
  const std::uint64_t id = next_id_++;
  Proposal p{doc_id, doc.hash, std::move(old_text), std::move(new_text), id, ProposalStatus::Pending};
  return proposals_.emplace(id, std::move(p)).first->second;
}

Proposal& ProposalStore::find_pending(std::uint64_t id) {
  auto it = proposals_.find(id);
  if (it == proposals_.end()) throw ProposeError::unknown();
  if (it->second.status != ProposalStatus::Pending) throw ProposeError::not_pending();
  return it->second;
}

vault::Document ProposalStore::apply(std::uint64_t id, const vault::Vault& vault,
                                     const std::function<void()>& after_read) {
  Proposal& p = find_pending(id);
  const vault::Document doc = read(vault, p.doc_id);
  // An unchanged document still holds the one occurrence found when proposing.
  if (doc.hash != p.base_hash && !p.old_text.empty() && count_occurrences(doc.raw, p.old_text) != 1) {
    p.status = ProposalStatus::Stale;
    throw ProposeError::stale();
  }

  std::string raw;
  if (p.old_text.empty()) {
    raw = doc.raw + p.new_text;
  } else {
    const std::size_t at = find_at_char(doc.raw, p.old_text, 0);
    raw = doc.raw.substr(0, at) + p.new_text + doc.raw.substr(at + p.old_text.size());
  }

  if (after_read) after_read();
  // Written only over the text just read: an outside save that landed since stays,
  // and the proposal stays Pending for the next try to check against it.
  std::optional<vault::Document> written = [&] {
    try {
      return vault.write_if(p.doc_id, std::move(raw), doc.hash);
    } catch (const vault::VaultError& e) {
      throw ProposeError::vault(e);
    }
  }();
  if (!written) throw ProposeError::stale();
  p.status = ProposalStatus::Applied;
  return std::move(*written);
}

void ProposalStore::reject(std::uint64_t id) { find_pending(id).status = ProposalStatus::Rejected; }

std::vector<Proposal> ProposalStore::pending_for(const vault::DocId& doc_id) const {
  std::vector<Proposal> out;
  for (const auto& [id, p] : proposals_) {
    if (p.status == ProposalStatus::Pending && p.doc_id == doc_id) out.push_back(p);
  }
  return out;
}

}  // namespace quillo_core::proposals

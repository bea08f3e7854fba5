#pragma once
// The records that carry documents, list entries, search hits, recovered buffers and
// proposals to the page. Each is written as a JSON object with its members in the
// order declared here (ordered_json).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/call.h"
#include "core/journal/journal.h"
#include "core/proposals/proposals.h"
#include "core/search/search.h"
#include "core/vault/vault.h"

namespace quillo_app {

struct DocDto {
  std::string id;
  json front_matter;  // the front matter's JSON form; null when there is none or it has none
  std::string body;
  std::string raw;
  std::string hash;
};

struct DocMetaDto {
  std::string id;
  std::string title;
};

struct HitDto {
  std::string id;
  float score;  // 32-bit, written as the shortest number that reads back as it
  std::string snippet;
};

struct RecoveredDto {
  std::string id;
  std::string buffer;
  // The content hash of the text the buffer was based on ("" when there was no file),
  // or nothing when the entry does not say: a save of the buffer names it, so a file
  // changed since is not written over.
  std::optional<std::string> base;
};

struct ProposalDto {
  std::uint64_t id;
  std::string doc_id;
  std::string old_text;
  std::string new_text;
  std::string status;  // "pending", "applied", "rejected" or "stale"
};

DocDto doc_dto(const quillo_core::vault::Document& doc);
DocMetaDto doc_meta_dto(const quillo_core::vault::DocMeta& meta);
HitDto hit_dto(const quillo_core::search::Hit& hit);
RecoveredDto recovered_dto(const quillo_core::journal::Entry& entry);
ProposalDto proposal_dto(const quillo_core::proposals::Proposal& proposal);

void to_json(ordered_json& j, const DocDto& d);
void to_json(ordered_json& j, const DocMetaDto& d);
void to_json(ordered_json& j, const HitDto& d);
void to_json(ordered_json& j, const RecoveredDto& d);
void to_json(ordered_json& j, const ProposalDto& d);

// A JSON array of the records that `to_dto` makes of `items`, in their order.
// The listing as a JSON array of list entries, the same text as dumping
// dto_array(list, doc_meta_dto), written straight into one string: a vault's listing
// is sent after every change event and has tens of thousands of entries.
std::string doc_meta_list_json(const std::vector<quillo_core::vault::DocMeta>& list);

// A document's record as a reply: the same text as dumping ordered_json(doc_dto(doc)),
// written straight into one string, so that a large document's text is escaped once
// and not first copied into JSON values (a save's reply carries it twice).
Reply doc_reply(const quillo_core::vault::Document& doc);

template <class T, class F>
ordered_json dto_array(const std::vector<T>& items, F&& to_dto) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(ordered_json(to_dto(item)));
  return out;
}

}  // namespace quillo_app

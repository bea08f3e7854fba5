#include "app/documents/dto.h"

#include "core/util/float_text.h"

namespace quillo_app {

DocDto doc_dto(const quillo_core::vault::Document& doc) {
  return {doc.id.str(), doc.front_matter, doc.body, doc.raw, doc.hash};
}

DocMetaDto doc_meta_dto(const quillo_core::vault::DocMeta& meta) { return {meta.id.str(), meta.title}; }

HitDto hit_dto(const quillo_core::search::Hit& hit) { return {hit.id.str(), hit.score, hit.snippet}; }

RecoveredDto recovered_dto(const quillo_core::journal::Entry& entry) { return {entry.doc_id.str(), entry.buffer}; }

ProposalDto proposal_dto(const quillo_core::proposals::Proposal& p) {
  return {p.id, p.doc_id.str(), p.old_text, p.new_text, std::string(quillo_core::proposals::status_name(p.status))};
}

void to_json(ordered_json& j, const DocDto& d) {
  j = ordered_json::object();
  j["id"] = d.id;
  j["front_matter"] = ordered_json(d.front_matter);
  j["body"] = d.body;
  j["raw"] = d.raw;
  j["hash"] = d.hash;
}

void to_json(ordered_json& j, const DocMetaDto& d) {
  j = ordered_json::object();
  j["id"] = d.id;
  j["title"] = d.title;
}

void to_json(ordered_json& j, const HitDto& d) {
  j = ordered_json::object();
  j["id"] = d.id;
  j["score"] = quillo_core::util::shortest_double(d.score);
  j["snippet"] = d.snippet;
}

void to_json(ordered_json& j, const RecoveredDto& d) {
  j = ordered_json::object();
  j["id"] = d.id;
  j["buffer"] = d.buffer;
}

void to_json(ordered_json& j, const ProposalDto& d) {
  j = ordered_json::object();
  j["id"] = d.id;
  j["doc_id"] = d.doc_id;
  j["old_text"] = d.old_text;
  j["new_text"] = d.new_text;
  j["status"] = d.status;
}

}  // namespace quillo_app

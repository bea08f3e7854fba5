#include "app/documents/dto.h"

#include <cstdio>

#include "core/util/float_text.h"
#include "core/util/utf8.h"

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

namespace {

// `text` as a JSON string, escaped as nlohmann's dump escapes it.
void append_json_string(std::string& out, std::string_view text) {
  if (!quillo_core::util::is_valid_utf8(text)) {
    out += quillo_core::util::dump(json(std::string(text)));  // its replacement of broken sequences
    return;
  }
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string doc_meta_list_json(const std::vector<quillo_core::vault::DocMeta>& list) {
  std::string out;
  out.reserve(2 + list.size() * 64);
  out += '[';
  for (const auto& meta : list) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_json_string(out, meta.id.str());
    out += ",\"title\":";
    append_json_string(out, meta.title);
    out += '}';
  }
  out += ']';
  return out;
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

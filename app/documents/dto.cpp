/*
 * Converts core records into the page's records and writes them as JSON. There are two routes: the
 * to_json overloads build ordered_json values, while doc_meta_list_json and doc_reply write the
 * text directly through append_json_string. Both routes must give the same text, so a member
 * added, renamed or moved in DocDto or DocMetaDto has to change in both.
 */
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

RecoveredDto recovered_dto(const quillo_core::journal::Entry& entry) {
  return {entry.doc_id.str(), entry.buffer, entry.base};
}

ProposalDto proposal_dto(const quillo_core::proposals::Proposal& p) {
  return {p.id, p.doc_id.str(), p.old_text, p.new_text, std::string(quillo_core::proposals::status_name(p.status))};
}

namespace {

// `text` as a JSON string, escaped as nlohmann's dump escapes it. Runs of characters
// that need no escape are copied whole.
void append_json_string(std::string& out, std::string_view text) {
  // The loop below copies bytes from 0x80 up unchanged, which gives valid JSON only when the text
  // is valid UTF-8.
  if (!quillo_core::util::is_valid_utf8(text)) {
    out += quillo_core::util::dump(json(std::string(text)));  // its replacement of broken sequences
    return;
  }
  out += '"';
  // Start of the text not yet copied. For a"b the quote at index 1 copies "a", sets run to 2 and
  // writes the escape; the append after the loop adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, the bytes of a non-ASCII character would be negative, fall below 0x20
    // and be escaped one by one.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
      }
    }
  }
  // When the last character was escaped, run equals the size and substr gives an empty view.
  out.append(text.substr(run));
  out += '"';
}

}  // namespace

std::string doc_meta_list_json(const std::vector<quillo_core::vault::DocMeta>& list) {
  std::string out;
  // An estimate of 64 bytes an entry to save regrowth, not a limit.
  out.reserve(2 + list.size() * 64);
  out += '[';
  for (const auto& meta : list) {
    // More than the opening bracket means an entry came before; an empty list gives [].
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

Reply doc_reply(const quillo_core::vault::Document& doc) {
  std::string out;
  // Room for both texts plus names, id and hash; escapes and front matter may still make the
  // string grow.
  out.reserve(doc.body.size() + doc.raw.size() + 128);
  out += "{\"id\":";
  append_json_string(out, doc.id.str());
  out += ",\"front_matter\":";
  // Goes through ordered_json, as in to_json for DocDto, so both routes write it alike.
  out += quillo_core::util::dump(ordered_json(doc.front_matter));
  out += ",\"body\":";
  append_json_string(out, doc.body);
  out += ",\"raw\":";
  append_json_string(out, doc.raw);
  out += ",\"hash\":";
  append_json_string(out, doc.hash);
  out += '}';
  return Reply{Reply::Kind::Value, std::move(out), {}};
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
  // Widening the float directly would show its rounding: 0.1f would be written as
  // 0.10000000149011612.
  j["score"] = quillo_core::util::shortest_double(d.score);
  j["snippet"] = d.snippet;
}

void to_json(ordered_json& j, const RecoveredDto& d) {
  j = ordered_json::object();
  j["id"] = d.id;
  j["buffer"] = d.buffer;
  // Null and "" must stay apart: null says the base is unknown, "" that there was no file.
  j["base"] = d.base ? ordered_json(*d.base) : ordered_json(nullptr);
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

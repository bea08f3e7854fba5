/*
 * Turns website page records into structs and back into JSON, and decides whether a page may be
 * kept. Each record reader first goes through `reader`, which settles the kind, the array length
 * and the permitted keys; nested records are then read by passing their nodes to the matching
 * function. The writers mirror the readers, so a field added to one side needs the same change in
 * the other and in its name table. Reading does not check relations: a caller runs `validate` on
 * the result, which goes from the parts to the whole and ends by measuring what `write_page`
 * produces.
 */
#include "core/website/page.h"

#include <string>
#include <unordered_set>

#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace quillo_core::website {

namespace {

// These tables hold the permitted keys of each record, and their size is the length an array form
// must have. Their order is the order of the values in that array, so a new name belongs at the
// same place as its struct member.
constexpr std::string_view kTargetFields[] = {"id", "tag", "source_path", "original_text", "original_html"};
constexpr std::string_view kSuggestionFields[] = {"id",          "page_id",       "skill",    "target_id",
                                                  "source_hash", "base_revision", "old_text", "new_text",
                                                  "reason",      "status"};
constexpr std::string_view kSectionFrameFields[] = {"frame_id",    "page_id",     "source_hash", "base_revision",
                                                    "source_path", "source_html", "label"};
constexpr std::string_view kSectionUndoFields[] = {"before_source_html", "applied_revision"};
// An array form of a page needs all 21 values: an absent optional still takes its place as null,
// and `section_frames` takes it as a list, which may be empty.
constexpr std::string_view kPageFields[] = {
    "design",         "remote",         "brand_context", "schema_version", "id",          "url",       "title",
    "doc_id",         "original_html",  "draft_source_html", "section_frames", "section_undo", "source_hash",
    "draft_html",     "draft_revision", "targets",       "suggestions",    "frames",      "warnings",  "created_at",
    "updated_at"};
constexpr std::string_view kPendingFields[] = {"before_record_hash", "before_draft_hash", "page"};

// The reader of `node` as the record `name`, after refusing a value of another
// kind or an array of another length with the record's name.
util::RecordReader reader(const util::RecordNode& node, std::string_view name,
                          std::span<const std::string_view> fields) {
  const util::json& value = node.value();
  // An array has no keys to tell which value is missing, so its length must match exactly. Three
  // values for the two fields of `WebsiteSectionUndo` give "invalid length 3, expected struct
  // WebsiteSectionUndo with 2 elements".
  if (value.is_array() && value.size() != fields.size()) {
    node.fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) + " with " +
              std::to_string(fields.size()) + " elements");
  }
  if (!value.is_array() && !value.is_object()) {
    node.fail(util::invalid_type(value, {}, "struct " + std::string(name)));
  }
  return util::RecordReader(node, util::strict_rules(fields));
}

std::vector<std::uint32_t> path_at(const util::RecordReader& r, std::string_view key) {
  return util::as_numbers<std::uint32_t>(r.field(key));
}

// The keys are free here; `validate` limits them to the known skills. Each value is fetched again
// through the node, since `as_text` works on a record node and not on a bare JSON value.
std::map<std::string, std::string> read_frames(const util::RecordNode& node) {
  util::json object = util::as_object(node);
  std::map<std::string, std::string> frames;
  for (const auto& [key, value] : object.items()) {
    frames[key] = util::as_text(node.member(key));
  }
  return frames;
}

}  // namespace

WebsiteTarget read_target(const util::RecordNode& node) {
  util::RecordReader r = reader(node, "WebsiteTarget", kTargetFields);
  // The values fill the struct by position, and most are strings, so two swapped entries would
  // still compile. Braces evaluate from left to right, so the first bad field in this order is the
  // one reported. The same holds for the other readers that return a braced list.
  return {r.text("id"), r.text("tag"), path_at(r, "source_path"), r.text("original_text"), r.text("original_html")};
}

WebsiteSuggestion read_suggestion(const util::RecordNode& node) {
  util::RecordReader r = reader(node, "WebsiteSuggestion", kSuggestionFields);
  return {r.text("id"),       r.text("page_id"),  r.text("skill"),
          r.text("target_id"), r.text("source_hash"), r.number<std::uint64_t>("base_revision"),
          r.text("old_text"), r.text("new_text"), r.text("reason"),
          r.text("status")};
}

WebsiteSectionFrame read_section_frame(const util::RecordNode& node) {
  util::RecordReader r = reader(node, "WebsiteSectionFrame", kSectionFrameFields);
  return {r.text("frame_id"), r.text("page_id"), r.text("source_hash"), r.number<std::uint64_t>("base_revision"),
          path_at(r, "source_path"), r.text("source_html"), r.text("label")};
}

WebsiteSectionUndo read_section_undo(const util::RecordNode& node) {
  util::RecordReader r = reader(node, "WebsiteSectionUndo", kSectionUndoFields);
  return {r.text("before_source_html"), r.number<std::uint64_t>("applied_revision")};
}

// Fields are read in the order of `kPageFields`, so the earliest bad one decides the error. An
// absent optional leaves the member at its default.
WebsitePage read_page(const util::RecordNode& node) {
  util::RecordReader r = reader(node, "WebsitePage", kPageFields);
  WebsitePage page;
  if (auto n = r.optional_field("design")) page.design = website_assets::read_design_package(*n);
  if (auto n = r.optional_field("remote")) page.remote = orvane::read_remote_binding(*n);
  if (auto n = r.optional_field("brand_context")) page.brand_context = orvane::read_brand_context(*n);
  // Only the number's type is checked here: version 2 is read without complaint and refused later
  // by `validate`.
  page.schema_version = r.number<std::uint8_t>("schema_version");
  page.id = r.text("id");
  page.url = r.text("url");
  page.title = r.text("title");
  page.doc_id = r.text("doc_id");
  page.original_html = r.text("original_html");
  page.draft_source_html = r.optional_text("draft_source_html");
  // `field_if_present` passes a null on to `as_list`, which refuses it; `optional_field` would
  // take the null as absent.
  if (auto n = r.field_if_present("section_frames")) page.section_frames = util::as_list(*n, read_section_frame);
  if (auto n = r.optional_field("section_undo")) page.section_undo = read_section_undo(*n);
  page.source_hash = r.text("source_hash");
  page.draft_html = r.text("draft_html");
  page.draft_revision = r.number<std::uint64_t>("draft_revision");
  page.targets = util::as_list(r.field("targets"), read_target);
  page.suggestions = util::as_list(r.field("suggestions"), read_suggestion);
  page.frames = read_frames(r.field("frames"));
  page.warnings = r.texts("warnings");
  page.created_at = r.number<std::uint64_t>("created_at");
  page.updated_at = r.number<std::uint64_t>("updated_at");
  return page;
}

// The page inside is read but not validated; the store's recovery does that before it uses it.
PendingStructure read_pending(const util::RecordNode& node) {
  util::RecordReader r = reader(node, "PendingStructure", kPendingFields);
  return {r.text("before_record_hash"), r.optional_text("before_draft_hash"), read_page(r.field("page"))};
}

util::ordered_json write_target(const WebsiteTarget& t) {
  // The order of the pairs is the order of the keys in the written text.
  return {{"id", t.id},
          {"tag", t.tag},
          {"source_path", t.source_path},
          {"original_text", t.original_text},
          {"original_html", t.original_html}};
}

util::ordered_json write_suggestion(const WebsiteSuggestion& s) {
  return {{"id", s.id},
          {"page_id", s.page_id},
          {"skill", s.skill},
          {"target_id", s.target_id},
          {"source_hash", s.source_hash},
          {"base_revision", s.base_revision},
          {"old_text", s.old_text},
          {"new_text", s.new_text},
          {"reason", s.reason},
          {"status", s.status}};
}

util::ordered_json write_section_frame(const WebsiteSectionFrame& f) {
  return {{"frame_id", f.frame_id},       {"page_id", f.page_id},         {"source_hash", f.source_hash},
          {"base_revision", f.base_revision}, {"source_path", f.source_path}, {"source_html", f.source_html},
          {"label", f.label}};
}

util::ordered_json write_section_undo(const WebsiteSectionUndo& u) {
  return {{"before_source_html", u.before_source_html}, {"applied_revision", u.applied_revision}};
}

namespace {

// Starts from an explicit array, so an empty list is written as [] and not as null.
template <class T, class F>
util::ordered_json write_list(const std::vector<T>& items, F&& write) {
  util::ordered_json list = util::ordered_json::array();
  for (const T& item : items) list.push_back(write(item));
  return list;
}

}  // namespace

// The store's recovery writes a page anew and compares the text with the record on disk, and the
// record's hash is taken over the same bytes. A change of key order, or of when a key is left out,
// therefore changes what counts as the same record.
util::ordered_json write_page(const WebsitePage& p) {
  util::ordered_json out = util::ordered_json::object();
  if (p.design) out["design"] = website_assets::write_design_package(*p.design);
  if (p.remote) out["remote"] = orvane::write_remote_binding(*p.remote);
  if (p.brand_context) out["brand_context"] = orvane::write_brand_context(*p.brand_context);
  out["schema_version"] = p.schema_version;
  out["id"] = p.id;
  out["url"] = p.url;
  out["title"] = p.title;
  out["doc_id"] = p.doc_id;
  out["original_html"] = p.original_html;
  if (p.draft_source_html) out["draft_source_html"] = *p.draft_source_html;
  if (!p.section_frames.empty()) out["section_frames"] = write_list(p.section_frames, write_section_frame);
  if (p.section_undo) out["section_undo"] = write_section_undo(*p.section_undo);
  out["source_hash"] = p.source_hash;
  out["draft_html"] = p.draft_html;
  out["draft_revision"] = p.draft_revision;
  out["targets"] = write_list(p.targets, write_target);
  out["suggestions"] = write_list(p.suggestions, write_suggestion);
  // Made as an object up front, so a page without frames gets {}, which `read_frames` accepts, and
  // not null.
  util::ordered_json frames = util::ordered_json::object();
  for (const auto& [skill, frame] : p.frames) frames[skill] = frame;  // std::map: ascending keys
  out["frames"] = std::move(frames);
  out["warnings"] = p.warnings;
  out["created_at"] = p.created_at;
  out["updated_at"] = p.updated_at;
  return out;
}

util::ordered_json write_pending(const PendingStructure& p) {
  return {{"before_record_hash", p.before_record_hash},
          {"before_draft_hash", util::or_null(p.before_draft_hash)},
          {"page", write_page(p.page)}};
}

util::ordered_json write_summary(const WebsitePageSummary& s) {
  return {{"id", s.id},          {"url", s.url}, {"title", s.title}, {"doc_id", s.doc_id},
          {"draft_revision", s.draft_revision}, {"updated_at", s.updated_at}};
}

// Filled by position: the revision comes before the time, and both are 64-bit numbers, so a swap
// would go unnoticed by the compiler.
WebsitePageSummary summary_of(const WebsitePage& page) {
  return {page.id, page.url, page.title, page.doc_id, page.draft_revision, page.updated_at};
}

// The store builds file names from an id once it has passed this check, so the fixed form also
// keeps separators and dots out of those names.
util::Outcome<void> valid_id(std::string_view text) {
  if (util::is_lower_uuid(text)) return util::Outcome<void>::ok();
  return util::Outcome<void>::fail(std::string(kInvalidWebsiteId));
}

// Besides the page snapshot, the store hashes whole record files and draft documents with this for
// its interrupted-save file.
std::string source_hash(std::string_view text) { return util::sha256_hex(text); }

namespace {

util::Outcome<void> fail(std::string_view text) { return util::Outcome<void>::fail(std::string(text)); }

// Accepts "frame-1" and "frame-10", and refuses "frame-", "frame-0" and "frame-01". Without
// leading zeros each number has one spelling, so comparing ids as text is enough to find
// duplicates. The digits are never converted, so a long run cannot overflow.
bool valid_frame_id(std::string_view id) {
  constexpr std::string_view prefix = "frame-";
  if (!id.starts_with(prefix)) return false;
  std::string_view digits = id.substr(prefix.size());
  if (digits.empty() || digits.front() == '0') return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Counts characters, not bytes: a label of 160 two-byte letters is 320 bytes long and still within
// the limit.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  util::for_each_char(text, [&](auto&&...) { ++count; });
  return count;
}

bool sections_fine(const WebsitePage& p) {
  if (p.draft_source_html && p.draft_source_html->size() > kMaxHtmlBytes) return false;
  if (p.section_frames.size() > kMaxSectionFrames) return false;
  // Holds views into the page's own strings, which stay unchanged while the check runs.
  std::unordered_set<std::string_view> seen;
  for (const WebsiteSectionFrame& f : p.section_frames) {
    // A frame made at the current revision passes and one from a later revision does not: with the
    // draft at 4, a base of 4 is fine and 5 is refused. Unlike a target, a frame must have a
    // non-empty path.
    bool fine = valid_frame_id(f.frame_id) && f.page_id == p.id && f.source_hash == p.source_hash &&
                f.base_revision <= p.draft_revision && !f.source_path.empty() &&
                f.source_path.size() <= kMaxPathLength && f.source_html.size() <= kMaxSectionHtmlBytes &&
                char_count(f.label) <= kMaxLabelChars && seen.insert(f.frame_id).second;
    if (!fine) return false;
  }
  if (p.section_undo) {
    if (p.section_undo->before_source_html.size() > kMaxHtmlBytes) return false;
    if (p.section_undo->applied_revision > p.draft_revision) return false;
  }
  return true;
}

bool is_skill(std::string_view s) { return s == "content" || s == "seo-geo"; }

}  // namespace

util::Outcome<void> validate(const WebsitePage& p) { return validate(p, nullptr); }

util::Outcome<void> validate(const WebsitePage& p, const WebsitePage* known_valid) {
  // The design is compared by value, so a changed one is checked in full even when the known page
  // has one too.
  if (p.design && !(known_valid && known_valid->design && *known_valid->design == *p.design)) {
    if (auto checked = p.design->validate(); !checked) return checked;
  }
  if (auto checked = orvane::validate_metadata(p.remote, p.brand_context); !checked) return checked;
  if (!valid_id(p.id)) return fail(kInvalidWebsiteId);
  // The document path is derived from the id, so it is compared only after the id has passed. It
  // names the same file the store uses for the draft.
  if (p.schema_version != 1 || p.doc_id != ".quillo/websites/" + p.id + ".html") return fail(kInvalidSchemaOrPath);
  // Both the hash and the snapshot must equal the known page's: only as a pair are they proven to
  // belong together. With just one equal, the hash is computed again. The size limits below apply
  // either way.
  const bool known_snapshot =
      known_valid && known_valid->source_hash == p.source_hash && known_valid->original_html == p.original_html;
  if (p.original_html.size() > kMaxHtmlBytes || p.draft_html.size() > kMaxHtmlBytes ||
      (!known_snapshot && p.source_hash != source_hash(p.original_html))) {
    return fail(kInvalidHashOrSize);
  }
  // Comes before the section check, which compares against this revision, so the section revisions
  // that pass are held to the same bound.
  if (p.draft_revision > kMaxRevision) return fail(kInvalidRevision);
  if (!sections_fine(p)) return fail(kInvalidSectionMetadata);

  // Filled completely before the suggestions are looked at, since each of them must name one of
  // these ids.
  std::unordered_set<std::string_view> target_ids;
  for (const WebsiteTarget& t : p.targets) {
    if (t.id.empty() || !target_ids.insert(t.id).second || t.source_path.size() > kMaxPathLength) {
      return fail(kInvalidTargets);
    }
  }
  for (const auto& [skill, frame] : p.frames) {
    if (!is_skill(skill)) return fail(kInvalidSuggestionsOrFrames);
  }
  for (const WebsiteSuggestion& s : p.suggestions) {
    // The target must exist whatever the status, so a page that drops a target must also drop its
    // accepted, rejected and stale suggestions.
    bool fine = is_skill(s.skill) && s.page_id == p.id && target_ids.contains(s.target_id) &&
                s.source_hash == p.source_hash &&
                (s.status == "pending" || s.status == "accepted" || s.status == "rejected" || s.status == "stale");
    if (!fine) return fail(kInvalidSuggestionsOrFrames);
  }

  // Measured as the store writes it, without building the text.
  if (util::dump_length(write_page(p)) > kMaxRecordBytes) return fail(kRecordTooLarge);
  return util::Outcome<void>::ok();
}

}  // namespace quillo_core::website

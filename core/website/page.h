#pragma once
// A website page the user brought into the vault to edit, its elements, the list
// row the page list shows, and the record of a structural save in progress.
//
// Reading (record files as text, the save command's `page` as a parsed value):
// every record is an object of exactly its keys, or an array of its values in
// declared order; an undeclared key, a missing required key and (in text) a key
// repeated inside a record's own object are refused. Inside `frames` a repeated
// key keeps its last value. A null `section_frames` is refused; other optional
// fields read null as absent. Only presence and kinds are checked here;
// `validate` checks sizes, identities and relations.
//
// Writing is byte-deterministic: compact JSON, keys in declared order, `frames`
// in ascending key order, absent optionals and an empty `section_frames` left
// out, except `before_draft_hash`, which is written as null when absent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/orvane/brand_context.h"
#include "core/util/json.h"
#include "core/util/outcome.h"
#include "core/util/record.h"
#include "core/website_assets/design_package.h"

namespace quillo_core::website {

struct WebsiteTarget {
  std::string id;
  std::string tag;
  std::vector<std::uint32_t> source_path;
  std::string original_text;
  std::string original_html;
  bool operator==(const WebsiteTarget&) const = default;
};

struct WebsiteSuggestion {
  std::string id;
  std::string page_id;
  std::string skill;
  std::string target_id;
  std::string source_hash;
  std::uint64_t base_revision = 0;
  std::string old_text;
  std::string new_text;
  std::string reason;
  std::string status;
  bool operator==(const WebsiteSuggestion&) const = default;
};

struct WebsiteSectionFrame {
  std::string frame_id;
  std::string page_id;
  std::string source_hash;
  std::uint64_t base_revision = 0;
  std::vector<std::uint32_t> source_path;
  std::string source_html;
  std::string label;
  bool operator==(const WebsiteSectionFrame&) const = default;
};

struct WebsiteSectionUndo {
  std::string before_source_html;
  std::uint64_t applied_revision = 0;
  bool operator==(const WebsiteSectionUndo&) const = default;
};

struct WebsitePage {
  std::optional<website_assets::WebsiteDesignPackage> design;
  std::optional<orvane::QuilloRemoteBinding> remote;
  std::optional<orvane::QuilloBrandContext> brand_context;
  std::uint8_t schema_version = 1;
  std::string id;
  std::string url;
  std::string title;
  std::string doc_id;
  std::string original_html;
  std::optional<std::string> draft_source_html;
  std::vector<WebsiteSectionFrame> section_frames;
  std::optional<WebsiteSectionUndo> section_undo;
  std::string source_hash;
  std::string draft_html;
  std::uint64_t draft_revision = 0;
  std::vector<WebsiteTarget> targets;
  std::vector<WebsiteSuggestion> suggestions;
  std::map<std::string, std::string> frames;  // analysis skill -> canvas frame id
  std::vector<std::string> warnings;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  bool operator==(const WebsitePage&) const = default;
};

struct WebsitePageSummary {
  std::string id;
  std::string url;
  std::string title;
  std::string doc_id;
  std::uint64_t draft_revision = 0;
  std::uint64_t updated_at = 0;
  bool operator==(const WebsitePageSummary&) const = default;
};

struct PendingStructure {
  std::string before_record_hash;
  std::optional<std::string> before_draft_hash;  // absent when the draft document did not exist
  WebsitePage page;
  bool operator==(const PendingStructure&) const = default;
};

// Readers, for a record at the root of JSON text (util::read_record_text) or of a
// parsed value (util::read_record_value), or inside an enclosing record. A value
// of another kind is refused as "invalid type: <value>, expected struct <Name>",
// an array of another length as "invalid length <n>, expected struct <Name> with
// <count> elements" (util::RecordError, with the place appended).
WebsiteTarget read_target(const util::RecordNode& node);
WebsiteSuggestion read_suggestion(const util::RecordNode& node);
WebsiteSectionFrame read_section_frame(const util::RecordNode& node);
WebsiteSectionUndo read_section_undo(const util::RecordNode& node);
WebsitePage read_page(const util::RecordNode& node);
PendingStructure read_pending(const util::RecordNode& node);

util::ordered_json write_target(const WebsiteTarget& target);
util::ordered_json write_suggestion(const WebsiteSuggestion& suggestion);
util::ordered_json write_section_frame(const WebsiteSectionFrame& frame);
util::ordered_json write_section_undo(const WebsiteSectionUndo& undo);
util::ordered_json write_page(const WebsitePage& page);
util::ordered_json write_pending(const PendingStructure& pending);
util::ordered_json write_summary(const WebsitePageSummary& summary);

WebsitePageSummary summary_of(const WebsitePage& page);

inline constexpr std::string_view kInvalidWebsiteId = "Invalid website UUID";
inline constexpr std::string_view kInvalidSchemaOrPath = "Invalid website schema or document path";
inline constexpr std::string_view kInvalidHashOrSize = "Invalid source hash or oversized website";
inline constexpr std::string_view kInvalidRevision = "Invalid revision";
inline constexpr std::string_view kInvalidSectionMetadata = "Invalid website section metadata";
inline constexpr std::string_view kInvalidTargets = "Invalid website targets";
inline constexpr std::string_view kInvalidSuggestionsOrFrames = "Invalid website suggestions or frames";
inline constexpr std::string_view kRecordTooLarge = "Website record too large";

inline constexpr std::size_t kMaxHtmlBytes = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxSectionFrames = 50;
inline constexpr std::size_t kMaxPathLength = 256;
inline constexpr std::size_t kMaxSectionHtmlBytes = 200000;
inline constexpr std::size_t kMaxLabelChars = 160;
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t kMaxRevision = 9007199254740991ULL;  // 2^53 - 1

// Success when `text` is a UUID in its 36-character lower-case hyphenated form.
[[nodiscard]] util::Outcome<void> valid_id(std::string_view text);
// The lower-case hexadecimal SHA-256 of `text`.
std::string source_hash(std::string_view text);

// The one check every page passes before it is kept, first failure deciding: the
// design package's own check, then orvane::validate_metadata (both texts passed
// on unchanged), then id, schema and document path, HTML sizes and snapshot hash,
// revision bound, section frames and undo, targets, analysis frames and
// suggestions, and the size of the written record (at most 64 MiB).
[[nodiscard]] util::Outcome<void> validate(const WebsitePage& page);
// The same check, with the same answer, for a page that may share parts with
// `known_valid`, a page that passed the check before (or null): a design package or
// a snapshot and hash equal to its own are not checked again. Comparing them costs
// far less than decoding every embedded asset and hashing the snapshot.
[[nodiscard]] util::Outcome<void> validate(const WebsitePage& page, const WebsitePage* known_valid);

}  // namespace quillo_core::website

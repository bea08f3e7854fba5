#pragma once
// The result of a Brand Loom search of the company's knowledge, and its check against
// the organization and query it was asked for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::company {

struct BrandLoomItem {
  std::string id;
  std::string title;
  std::string text;
  std::optional<std::string> source_url;
  std::optional<std::string> updated_at;  // opaque text

  bool operator==(const BrandLoomItem&) const = default;
};

struct BrandLoomResult {
  std::string organization_id;
  std::string query;
  std::vector<BrandLoomItem> items;     // order kept
  std::vector<std::string> warnings;    // order kept

  bool operator==(const BrandLoomResult&) const = default;
};

// Limits applied by validate_result (bytes of UTF-8; list entries).
inline constexpr std::size_t kMaxResultItems = 12;
inline constexpr std::size_t kMaxResultWarnings = 8;
inline constexpr std::size_t kMaxItemId = 256;
inline constexpr std::size_t kMaxItemTitle = 512;
inline constexpr std::size_t kMaxItemText = 8000;
inline constexpr std::size_t kMaxItemSourceUrl = 2048;
inline constexpr std::size_t kMaxItemUpdatedAt = 80;
inline constexpr std::size_t kMaxWarning = 1024;

// A search query: 1 to 1000 characters (code points) once trimmed of white space.
inline constexpr std::size_t kMaxQueryChars = 1000;
inline constexpr std::string_view kInvalidQuery = "Enter a Brand Loom search of 1 to 1000 characters.";

inline constexpr std::string_view kInvalidResult = "Orvane returned an invalid Brand Loom result.";
inline constexpr std::string_view kInvalidSource = "Orvane returned an invalid Brand Loom source.";
inline constexpr std::string_view kInvalidWarnings = "Orvane returned invalid Brand Loom warnings.";

// The JSON object value: every key written (an absent source_url or updated_at as
// null), keys in ascending byte order.
util::json to_json(const BrandLoomResult& result);

// `query` with Unicode white space (the White_Space property) removed from both
// ends; it must then hold 1 to 1000 characters and no control character, else
// kInvalidQuery. Inner white space stays.
util::Outcome<std::string> search_query(std::string_view query);

// Reads the service's reply (the record reader, for util::read_record_text, which
// refuses a repeated key) or an already parsed value: unknown members skipped; `organization_id`,
// `query`, `items` and each item's `id`, `title`, `text` required; `warnings` may be
// missing (an empty list) but not null; `source_url` and `updated_at` missing or null
// for absent; every value of its JSON type. No limit is applied here. Throws
// util::RecordError.
BrandLoomResult read_result(const util::RecordNode& node);
BrandLoomResult result_from_json(const util::json& value);

// Checks a result against the organization and query it was asked for (byte for
// byte) and against the limits above, in three steps whose first failure decides:
// the echo and the list sizes (kInvalidResult), each item's fields and its source
// address, which must begin "https://" or "http://" (kInvalidSource), each warning
// (kInvalidWarnings). Throws BrandLoomError with that text.
void validate_result(const BrandLoomResult& result, std::string_view organization_id, std::string_view query);

}  // namespace quillo_core::company

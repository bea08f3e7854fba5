#pragma once
// A site's brand context, and a local website page's link to the remote page it
// was taken from. The service sends the context; the website record store keeps a
// page's binding and a chosen part of the context in the page's record, and checks
// both with validate_metadata before it writes them.
//
// Reading, from JSON text (the service reply, the record file) and from a parsed
// value (the save command's argument) by the same code: an object keyed by field
// name where an undeclared key, a missing required key or (in text) a repeated key
// is refused, missing or null optional fields are absent; or an array of every
// field in declared order, optional ones as null. Nested records follow the same
// rules each on its own. Only presence and kinds are checked (util::RecordError).
//
// Writing: compact JSON, keys in declared order, an absent `source_url` or
// `updated_at` left out (never null).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/orvane/request.h"
#include "core/util/json.h"
#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::orvane {

inline constexpr std::string_view kContextIdentityMismatch = "Orvane context identity mismatch";
inline constexpr std::string_view kInvalidBrandContext = "Invalid selected brand context";
inline constexpr std::string_view kInvalidBrandItem = "Invalid selected brand item";
inline constexpr std::string_view kBrandContextTooLarge = "Selected brand context too large";

// The limits of a brand context a page record may hold.
inline constexpr std::size_t kMaxBrandItems = 100;
inline constexpr std::size_t kMaxBrandGaps = 100;
inline constexpr std::size_t kMaxGapBytes = 4096;
inline constexpr std::size_t kMaxItemLabelBytes = 1024;
inline constexpr std::size_t kMaxItemTextBytes = 32768;
inline constexpr std::size_t kMaxBrandContextBytes = 262144;  // written as JSON
// The largest time stamp kept: 2^53 - 1, exact in a JavaScript number.
inline constexpr std::uint64_t kMaxTimestamp = 9007199254740991ULL;
// The longest reference address, in bytes.
inline constexpr std::size_t kMaxReferenceUrlBytes = 4096;

struct QuilloContextItem {
  std::string id;
  std::string label;
  std::string text;
  std::optional<std::string> source_url;
  std::optional<std::uint64_t> updated_at;
  bool operator==(const QuilloContextItem&) const = default;
};

struct QuilloBrandContext {
  std::string site_id;
  std::string organization_id;
  std::string revision;
  std::uint64_t fetched_at = 0;  // milliseconds since the Unix epoch
  std::vector<QuilloContextItem> items;
  std::vector<std::string> gaps;
  bool operator==(const QuilloBrandContext&) const = default;
};

struct QuilloRemoteBinding {
  std::string origin;  // the service origin at import
  std::string connection_id;
  std::string organization_id;
  std::string site_id;
  std::string page_id;
  std::string source_revision;  // the revision the local snapshot was made from
  bool operator==(const QuilloRemoteBinding&) const = default;
};

QuilloContextItem read_context_item(const util::RecordNode& node);
QuilloBrandContext read_brand_context(const util::RecordNode& node);
QuilloRemoteBinding read_remote_binding(const util::RecordNode& node);

util::ordered_json write_context_item(const QuilloContextItem& item);
util::ordered_json write_brand_context(const QuilloBrandContext& context);
util::ordered_json write_remote_binding(const QuilloRemoteBinding& binding);

// The reference address rule: at most 4,096 bytes, a URI (printable ASCII, RFC
// 3986), scheme "http" or "https" in any letter case, a non-empty authority without
// "@". Path, query and fragment are not looked at. The caller picks the message.
bool safe_reference_url(std::string_view url);

// The check of what a page record is about to keep, first failure deciding:
// - a binding: its origin passes validate_origin ("Invalid Orvane origin"; it need
//   not be the client's), then its five ids pass orvane::id;
// - a brand context: its site, organization and revision pass orvane::id; it needs
//   a binding of the same site and organization, at most 100 items and 100 gaps,
//   gaps of at most 4,096 bytes and fetched_at at most 2^53 - 1 ("Invalid selected
//   brand context");
// - each item: its id passes orvane::id, then it is unique, its label is at most
//   1,024 bytes, its text at most 32,768, its updated_at at most 2^53 - 1 and its
//   source_url a safe reference address ("Invalid selected brand item");
// - the context written as JSON is at most 262,144 bytes ("Selected brand context
//   too large").
// Pure: no client, no lock, no state.
util::Outcome<void> validate_metadata(const std::optional<QuilloRemoteBinding>& binding,
                                      const std::optional<QuilloBrandContext>& context);

inline constexpr std::size_t kContextReplyCap = 12 * 1024 * 1024;
using BrandContextReply = ServiceReply<QuilloBrandContext, read_brand_context, kContextReplyCap>;

}  // namespace quillo_core::orvane

#pragma once
// The reference store: files the user attaches to an agent frame (or to a document's
// shared references), kept inside the vault under ".quillo/refs/<frame key>/".
//
// Each reference is three files named by its uuid: the attached bytes unchanged
// ("<uuid>.<ext>"), the extracted text when there is any ("<uuid>.extracted.txt") and
// the record as compact JSON ("<uuid>.meta.json"), written last and removed first, so
// that a reader on another thread sees a reference whole or not at all.
//
// The operations are free functions over the vault folder; nothing is kept in memory
// between calls and no lock is taken. Every file is read under a byte cap, written
// through a synced temporary file and one rename, and no path touched may be a
// symbolic link. Every operation answers with an Outcome whose error is the text shown
// to the user; inside, and in the helpers below, a failure throws RefError.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_core::references {

// ---- Caps ----------------------------------------------------------------------------

inline constexpr std::size_t kMaxBytes = 10'485'760;           // attached bytes, data file read
inline constexpr std::size_t kMaxRefsPerFrame = 12;
inline constexpr std::size_t kMaxTextChars = 200'000;          // stored text
inline constexpr std::size_t kMaxReasonChars = 500;            // extraction reason
inline constexpr std::size_t kMaxNameChars = 120;              // display name
inline constexpr std::size_t kMaxMetaBytes = 8'192;            // reading a metadata file
inline constexpr std::size_t kMaxTextFileBytes = 800'000;      // reading an extracted-text file
inline constexpr std::size_t kMaxWindowChars = 40'000;         // one text window
inline constexpr std::size_t kMaxBase64Bytes = 5'242'880;      // bytes returned as base64
inline constexpr std::size_t kMaxBase64Text = 13'982'036;      // base64 text accepted for decoding
inline constexpr std::size_t kMinPathBytes = 13;
inline constexpr std::size_t kMaxPathBytes = 256;
inline constexpr std::size_t kMaxKeyBytes = 160;
inline constexpr std::size_t kMaxKeySegments = 4;
inline constexpr std::size_t kMaxSegmentChars = 64;

// ---- Records ---------------------------------------------------------------------------

enum class RefKind { Image, Text };
enum class ExtractionStatus { Complete, Partial, Unreadable };

// The extraction report the front end makes; the store settles its status.
struct ReferenceExtraction {
  ExtractionStatus status = ExtractionStatus::Complete;
  std::optional<std::uint64_t> original_chars;
  std::optional<std::uint64_t> pages_read;
  std::optional<std::uint64_t> total_pages;
  std::optional<std::string> reason;

  friend bool operator==(const ReferenceExtraction&, const ReferenceExtraction&) = default;
};

// The record of one reference, as kept in its metadata file and sent to the front end.
struct Reference {
  std::string path;  // ".quillo/refs/<frame key>/<uuid>.<ext>"
  std::string name;  // cleaned display name
  std::string mime;
  RefKind kind = RefKind::Text;
  std::uint64_t bytes = 0;
  std::uint64_t text_chars = 0;  // characters of the extracted-text file; 0 without one
  bool truncated = false;
  std::optional<ReferenceExtraction> extraction;
  std::optional<std::string> content_hash;  // lower-case hex SHA-256 of the bytes
  std::uint64_t added_at = 0;               // milliseconds since the Unix epoch

  friend bool operator==(const Reference&, const Reference&) = default;
};

const char* kind_name(RefKind kind);
const char* status_name(ExtractionStatus status);

// The JSON forms: keys in field order, absent optional keys left out.
util::ordered_json to_json(const ReferenceExtraction& extraction);
util::ordered_json to_json(const Reference& reference);

// Reading the JSON forms. Unknown keys are ignored; an optional key may be missing or
// null. Anything else malformed throws RecordFormatError, whose what() says what is
// wrong ("missing field `status`", "invalid type for `bytes`: expected u64", ...).
class RecordFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
ReferenceExtraction extraction_from_json(const util::json& value);
Reference reference_from_json(const util::json& value);

// ---- Errors ----------------------------------------------------------------------------

class RefError : public std::runtime_error {
 public:
  enum class Kind {
    BadFrameKey,
    BadPath,
    UnsupportedType,
    TypeMismatch,
    Empty,
    TooLarge,
    FrameFull,
    NotAVault,
    NotPlainDirectory,
    NotPlainFile,
    NoSuchReference,
    NoText,
    Storage,
  };

  // Every kind but Storage, with its fixed text.
  explicit RefError(Kind kind);
  // "reference storage failed: " and `detail`.
  static RefError storage(const std::string& detail);

  Kind kind() const noexcept { return kind_; }

 private:
  RefError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

// ---- Helpers ---------------------------------------------------------------------------

// One row of the type table: the attachable MIME types.
struct TypeRow {
  std::string_view mime;
  std::string_view ext;
  RefKind kind;
};

// The row of `mime`, matched exactly and case-sensitively; nothing when it cannot be
// attached.
const TypeRow* type_row(std::string_view mime);
// Whether `bytes` pass the content test of `row` (magic numbers, or UTF-8 throughout).
bool sniff(const TypeRow& row, std::string_view bytes);

// Throws BadFrameKey unless `key` is 1 to 160 bytes of 1 to 4 "/"-separated segments
// of 1 to 64 characters a-z, 0-9 or "-".
void check_key(std::string_view key);

struct PathParts {
  std::string frame_key;
  std::string uuid;
  std::string ext;
};
// Splits a reference path; throws BadPath for anything else.
PathParts split_path(std::string_view path);

enum class FrameMode { Find, Create };
// The frame folder of `key` under the canonical `root`, walked down without following
// symbolic links. Find: a missing folder is NoSuchReference. Create: missing folders
// are made (0777 before the umask).
std::filesystem::path frame_dir(const std::filesystem::path& root, std::string_view key, FrameMode mode);

// The file at `path`, which must be a plain file (no symbolic link) of at most `cap`
// bytes.
std::vector<unsigned char> read_capped(const std::filesystem::path& path, std::size_t cap);
// Replaces `path` with `bytes` through a synced temporary file of mode 0600.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Checks a record read for `frame_key` and `uuid`; gives the data file's name.
std::string check_record(const Reference& record, std::string_view frame_key, std::string_view uuid);

// The display name: control characters, "/" and "\" become spaces, white space runs
// become one space, "attachment" when nothing is left, at most 120 characters.
std::string clean_name(std::string_view name);

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();

// ---- Operations ------------------------------------------------------------------------

// Stores a new reference in the frame and gives its record. Every check runs before
// anything is written; the metadata file is written last.
util::Outcome<Reference> store_reference_with_extraction(const std::filesystem::path& root,
                                                         std::string_view frame_key, std::string_view name,
                                                         std::string_view mime, std::span<const unsigned char> bytes,
                                                         std::optional<std::string_view> text,
                                                         std::optional<ReferenceExtraction> extraction);

// The frame's valid references, oldest first (equal times by path); empty when the
// frame folder does not exist. Files without a valid record are skipped silently.
util::Outcome<std::vector<Reference>> list_references(const std::filesystem::path& root, std::string_view frame_key);

struct Meta {
  Reference record;
  std::filesystem::path data_file;
  std::filesystem::path text_file;
};
// The checked record of a reference path, with the full paths of its data and
// extracted-text files.
util::Outcome<Meta> meta_of(const std::filesystem::path& root, std::string_view path);

struct ReferenceBytes {
  Reference record;
  std::vector<unsigned char> bytes;
};
util::Outcome<ReferenceBytes> read_reference(const std::filesystem::path& root, std::string_view path);

struct ReferenceBase64 {
  Reference record;
  std::string base64;  // standard alphabet, padded
};
util::Outcome<ReferenceBase64> read_reference_base64(const std::filesystem::path& root, std::string_view path);

// One window of a reference's extracted text; offsets count characters.
struct TextWindow {
  Reference record;
  std::string text;
  std::size_t offset = 0;       // the window's start, held at the text's length
  std::size_t next_offset = 0;  // the requested offset plus the window's length
  bool more = false;            // text follows the window
};
util::Outcome<TextWindow> read_reference_text(const std::filesystem::path& root, std::string_view path,
                                              std::size_t offset, std::size_t limit);

// Deletes the reference's files, metadata first. Files or folders already gone are no
// error.
util::Outcome<void> remove_reference(const std::filesystem::path& root, std::string_view path);

// Decodes canonical standard base64 (padding required); TooLarge past the text cap,
// TypeMismatch for anything that does not decode.
util::Outcome<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace quillo_core::references

// The reference store: checks, file layout, the capped reads and synced writes, and
// the operations over them.
#include "core/references/references.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/util/base64.h"
#include "core/util/file.h"
#include "core/util/sha256.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"
#include "core/util/utf8.h"

namespace quillo_core::references {

namespace fs = std::filesystem;
using util::json;
using util::ordered_json;
using Kind = RefError::Kind;

namespace {

// The trailing slash belongs to the prefix, so cutting it off a path leaves "<frame
// key>/<uuid>.<ext>". It is 13 bytes long, the same as kMinPathBytes.
constexpr std::string_view kRefsPrefix = ".quillo/refs/";
constexpr std::string_view kMetaSuffix = ".meta.json";
constexpr std::string_view kTextSuffix = ".extracted.txt";

// MIME types and extensions are each unique here, so either one finds a single row. A new row also
// needs a branch in sniff() unless its content is plain UTF-8, because an extension without a
// branch falls through to the UTF-8 test.
constexpr std::array<TypeRow, 10> kTypes = {{
    {"image/png", "png", RefKind::Image},
    {"image/jpeg", "jpg", RefKind::Image},
    {"image/gif", "gif", RefKind::Image},
    {"image/webp", "webp", RefKind::Image},
    {"text/plain", "txt", RefKind::Text},
    {"text/markdown", "md", RefKind::Text},
    {"text/csv", "csv", RefKind::Text},
    {"application/json", "json", RefKind::Text},
    {"application/pdf", "pdf", RefKind::Text},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx", RefKind::Text},
}};

// Matches the stored extension exactly: "jpg" finds the JPEG row, while "jpeg" and "PNG" find
// nothing.
const TypeRow* type_row_by_ext(std::string_view ext) {
  for (const TypeRow& row : kTypes) {
    if (row.ext == ext) return &row;
  }
  return nullptr;
}

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

[[noreturn]] void fail(Kind kind) { throw RefError(kind); }
[[noreturn]] void fail_storage(int error) { throw RefError::storage(system_text(error)); }

std::string_view view(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- Characters (of valid UTF-8) -----------------------------------------------------

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a character, which gives code points only for valid UTF-8: "é" is
// two bytes and counts as 1. Callers therefore pass text through valid_text() or a validity check
// first.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The byte index where character `n` starts (the size when the text is shorter).
std::size_t byte_index(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // `n` is counted down on starting bytes only, so the index never falls inside a character. For
  // "aéb" and n = 2, "a" and "é" bring n to 0, the second byte of "é" is passed over, and the loop
  // stops at byte 3, where "b" starts.
  for (; i < text.size(); ++i) {
    if (!is_continuation(text[i]) && n-- == 0) break;
  }
  return i;
}

// Gives text that the character helpers can count and cut: valid input is copied unchanged,
// anything else goes through the lossy conversion.
std::string valid_text(std::string_view text) {
  return util::is_valid_utf8(text) ? std::string(text) : util::utf8_lossy(text);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// ---- JSON reading --------------------------------------------------------------------

[[noreturn]] void format_error(const std::string& text) { throw RecordFormatError(text); }

// A required key never yields nullptr, which is why callers dereference the result directly. A
// required key holding null is still returned, and as_text() or as_u64() then reports it as a
// wrong type; an optional key holding null counts as missing. The pointer refers into `object`.
const json* field(const json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || (!required && it->is_null())) {
    if (required) format_error(std::string("missing field `") + key + "`");
    return nullptr;
  }
  return &*it;
}

std::uint64_t as_u64(const json& value, const char* key) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A non-negative number may be held as a signed integer, depending on how the JSON value was
  // built, so it is accepted too. -1 and 5.0 both end in the format error.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  format_error(std::string("invalid type for `") + key + "`: expected u64");
}

// The reference points into `value`, so it must not outlive the JSON it was read from.
const std::string& as_text(const json& value, const char* key) {
  if (!value.is_string()) format_error(std::string("invalid type for `") + key + "`: expected a string");
  return value.get_ref<const std::string&>();
}

std::optional<std::uint64_t> opt_u64(const json& object, const char* key) {
  const json* v = field(object, key, false);
  return v ? std::optional<std::uint64_t>(as_u64(*v, key)) : std::nullopt;
}

std::optional<std::string> opt_text(const json& object, const char* key) {
  const json* v = field(object, key, false);
  return v ? std::optional<std::string>(as_text(*v, key)) : std::nullopt;
}

void require_object(const json& value) {
  if (!value.is_object()) format_error("invalid type: expected a map");
}

// ---- Files ---------------------------------------------------------------------------

// The entry itself, not what a link points to; nothing when it does not exist.
std::optional<struct stat> look(const fs::path& path) {
  // Two outcomes are kept apart: a failed status call becomes a Storage error, while an absent
  // entry is an empty optional that each caller interprets for itself.
  auto st = util::entry_status(path);
  if (!st) fail_storage(st.error.value());
  return *st;
}

std::string data_name(std::string_view uuid, std::string_view ext) {
  return std::string(uuid) + "." + std::string(ext);
}

}  // namespace

// ---- Records -------------------------------------------------------------------------

const char* kind_name(RefKind kind) { return kind == RefKind::Image ? "image" : "text"; }

const char* status_name(ExtractionStatus status) {
  switch (status) {
    case ExtractionStatus::Complete:
      return "complete";
    case ExtractionStatus::Partial:
      return "partial";
    case ExtractionStatus::Unreadable:
      return "unreadable";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new status lacks a case.
  return "complete";
}

ordered_json to_json(const ReferenceExtraction& e) {
  ordered_json out = ordered_json::object();
  out["status"] = status_name(e.status);
  if (e.original_chars) out["original_chars"] = *e.original_chars;
  if (e.pages_read) out["pages_read"] = *e.pages_read;
  if (e.total_pages) out["total_pages"] = *e.total_pages;
  if (e.reason) out["reason"] = *e.reason;
  return out;
}

ordered_json to_json(const Reference& r) {
  ordered_json out = ordered_json::object();
  out["path"] = r.path;
  out["name"] = r.name;
  out["mime"] = r.mime;
  out["kind"] = kind_name(r.kind);
  out["bytes"] = r.bytes;
  out["text_chars"] = r.text_chars;
  out["truncated"] = r.truncated;
  if (r.extraction) out["extraction"] = to_json(*r.extraction);
  if (r.content_hash) out["content_hash"] = *r.content_hash;
  out["added_at"] = r.added_at;
  return out;
}

ReferenceExtraction extraction_from_json(const json& value) {
  require_object(value);
  ReferenceExtraction e;
  // The extraction's counts are taken as they stand: this function checks types and the status
  // word, not whether pages_read and total_pages agree.
  const std::string& status = as_text(*field(value, "status", true), "status");
  if (status == "complete") {
    e.status = ExtractionStatus::Complete;
  } else if (status == "partial") {
    e.status = ExtractionStatus::Partial;
  } else if (status == "unreadable") {
    e.status = ExtractionStatus::Unreadable;
  } else {
    format_error("unknown variant `" + status + "`, expected one of `complete`, `partial`, `unreadable`");
  }
  e.original_chars = opt_u64(value, "original_chars");
  e.pages_read = opt_u64(value, "pages_read");
  e.total_pages = opt_u64(value, "total_pages");
  e.reason = opt_text(value, "reason");
  return e;
}

Reference reference_from_json(const json& value) {
  require_object(value);
  Reference r;
  r.path = as_text(*field(value, "path", true), "path");
  r.name = as_text(*field(value, "name", true), "name");
  r.mime = as_text(*field(value, "mime", true), "mime");
  const std::string& kind = as_text(*field(value, "kind", true), "kind");
  if (kind == "image") {
    r.kind = RefKind::Image;
  } else if (kind == "text") {
    r.kind = RefKind::Text;
  } else {
    format_error("unknown variant `" + kind + "`, expected `image` or `text`");
  }
  r.bytes = as_u64(*field(value, "bytes", true), "bytes");
  r.text_chars = as_u64(*field(value, "text_chars", true), "text_chars");
  // A missing key leaves the default of false. This does not go through field(), so a null here is
  // a format error, unlike with the optional keys.
  if (auto it = value.find("truncated"); it != value.end()) {
    if (!it->is_boolean()) format_error("invalid type for `truncated`: expected a boolean");
    r.truncated = it->get<bool>();
  }
  if (const json* e = field(value, "extraction", false)) r.extraction = extraction_from_json(*e);
  r.content_hash = opt_text(value, "content_hash");
  r.added_at = as_u64(*field(value, "added_at", true), "added_at");
  return r;
}

// ---- Errors --------------------------------------------------------------------------

namespace {

// The limits in these texts are written out as digits, not built from kMaxBytes and
// kMaxRefsPerFrame, so a change to either cap needs its text changed as well. The Storage text
// ends in a colon and a space because storage() appends the detail to it.
const char* text_of(Kind kind) {
  switch (kind) {
    case Kind::BadFrameKey:
      return "not a frame key (expected lowercase words separated by /)";
    case Kind::BadPath:
      return "not a reference path (expected .quillo/refs/<frame>/<uuid>.<ext>)";
    case Kind::UnsupportedType:
      return "that file type cannot be attached";
    case Kind::TypeMismatch:
      return "the file does not match the type it was attached as";
    case Kind::Empty:
      return "that file is empty";
    case Kind::TooLarge:
      return "a reference must be smaller than 10485760 bytes";
    case Kind::FrameFull:
      return "a frame holds at most 12 references";
    case Kind::NotAVault:
      return "not a vault directory";
    case Kind::NotPlainDirectory:
      return ".quillo/refs is not a plain directory in this vault";
    case Kind::NotPlainFile:
      return "that reference is not a plain file in this vault";
    case Kind::NoSuchReference:
      return "no such reference";
    case Kind::NoText:
      return "that reference holds no readable text";
    case Kind::Storage:
      return "reference storage failed: ";
  }
  return "reference storage failed: ";
}

}  // namespace

RefError::RefError(Kind kind) : RefError(kind, text_of(kind)) {}

RefError RefError::storage(const std::string& detail) {
  return RefError(Kind::Storage, text_of(Kind::Storage) + detail);
}

// ---- Helpers -------------------------------------------------------------------------

const TypeRow* type_row(std::string_view mime) {
  for (const TypeRow& row : kTypes) {
    if (row.mime == mime) return &row;
  }
  return nullptr;
}

// Picks the test by extension and looks only at leading bytes, except for the plain-text rows,
// which are checked as UTF-8 from start to end. JSON, CSV and Markdown are not parsed. Used both
// when storing and again when reading the bytes back.
bool sniff(const TypeRow& row, std::string_view bytes) {
  const std::string_view ext = row.ext;
  if (ext == "png") return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (ext == "jpg") return bytes.starts_with("\xFF\xD8\xFF");
  if (ext == "gif") return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
  // A RIFF file has its tag at byte 0, a four-byte size, then the form type at byte 8. Requiring
  // 13 bytes means something must follow that 12-byte header, and it also keeps substr(8, 4) from
  // being called past the end, where it would throw.
  if (ext == "webp") return bytes.size() >= 13 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  if (ext == "pdf") return bytes.starts_with("%PDF-");
  // A docx is a ZIP archive, so this tests the signature of a ZIP local file header and not the
  // document inside.
  if (ext == "docx") return bytes.starts_with(std::string_view("PK\x03\x04", 4));
  return util::is_valid_utf8(bytes);  // the plain-text rows
}

void check_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) fail(Kind::BadFrameKey);
  std::size_t segments = 0;
  std::size_t length = 0;
  // The loop runs one step past the last byte so that the end of the key closes the final segment
  // just as a "/" does. In "a//b" the second slash finds length 0 and fails; a leading or trailing
  // slash fails the same way.
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '/') {
      if (length == 0 || ++segments > kMaxKeySegments) fail(Kind::BadFrameKey);
      length = 0;
      continue;
    }
    char c = key[i];
    // With no dot in the allowed set, a segment can never be "." or "..", so a key joined to the
    // refs folder cannot climb out of it. frame_dir() depends on this.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed || ++length > kMaxSegmentChars) fail(Kind::BadFrameKey);
  }
}

// The longest path that can pass is 13 bytes of prefix, 160 of key, a slash, 36 of uuid, a dot and
// 4 of extension: 215 in all, within kMaxPathBytes.
PathParts split_path(std::string_view path) {
  if (path.size() < kMinPathBytes || path.size() > kMaxPathBytes || !path.starts_with(kRefsPrefix)) {
    fail(Kind::BadPath);
  }
  std::string_view rest = path.substr(kRefsPrefix.size());
  // The last slash is the one that matters, since the key may hold slashes itself:
  // ".quillo/refs/a/b/<uuid>.png" gives the key "a/b".
  std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) fail(Kind::BadPath);
  std::string_view key = rest.substr(0, slash);
  std::string_view file = rest.substr(slash + 1);
  // The caller passed a path, not a key, so a bad key inside it is reported as BadPath.
  try {
    check_key(key);
  } catch (const RefError&) {
    fail(Kind::BadPath);
  }
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) fail(Kind::BadPath);
  std::string_view stem = file.substr(0, dot);
  std::string_view ext = file.substr(dot + 1);
  if (!util::is_lower_uuid(stem) || !type_row_by_ext(ext)) fail(Kind::BadPath);
  return PathParts{std::string(key), std::string(stem), std::string(ext)};
}

fs::path frame_dir(const fs::path& root, std::string_view key, FrameMode mode) {
  check_key(key);
  std::error_code ec;
  // Links in `root` itself are resolved here, once. Only the steps below it are held to the rule
  // against links.
  fs::path dir = fs::canonical(root, ec);
  if (ec || !fs::is_directory(dir, ec)) fail(Kind::NotAVault);

  std::vector<std::string_view> steps = {".quillo", "refs"};
  for (std::size_t start = 0;;) {
    std::size_t slash = key.find('/', start);
    // On the last segment `slash` is npos, and npos - start is still at least as long as what
    // remains, so substr() takes the rest. For "a/b" the pushes are "a" from 0 and "b" from 2.
    // check_key() has already ruled out empty segments.
    steps.push_back(key.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::string_view step : steps) {
    dir /= step;
    if (std::optional<struct stat> st = look(dir)) {
      // look() does not follow links, so a symbolic link to a folder is not S_ISDIR and is
      // refused. Each level is tested before the next one is joined to it.
      if (!S_ISDIR(st->st_mode)) fail(Kind::NotPlainDirectory);
      continue;
    }
    // list_frame() and remove_files() catch exactly this kind and treat a missing folder as
    // nothing to do, so it must stay distinct from the other failures.
    if (mode == FrameMode::Find) fail(Kind::NoSuchReference);
    const std::error_code made = util::make_folder(dir);
    if (!made) continue;
    if (made != std::errc::file_exists) fail_storage(made.value());
    // Made meanwhile by someone else: fine when it is a folder.
    std::optional<struct stat> again = look(dir);
    if (!again || !S_ISDIR(again->st_mode)) fail(Kind::NotPlainDirectory);
  }
  return dir;
}

std::vector<unsigned char> read_capped(const fs::path& path, std::size_t cap) {
  // This first look settles the usual refusals before anything is opened. It is then handed to the
  // read, which can still fail if the entry changes in between; the switch below turns those late
  // failures into the same kinds.
  std::optional<struct stat> seen = look(path);
  if (!seen) fail(Kind::NoSuchReference);
  if (!S_ISREG(seen->st_mode)) fail(Kind::NotPlainFile);
  if (static_cast<std::uint64_t>(seen->st_size) > cap) fail(Kind::TooLarge);

  // Non-blocking, so that a pipe swapped in after the look cannot stall the read.
  auto read = util::read_looked_at(path, *seen, util::RegularFile{cap});
  if (!read) {
    using Step = util::RegularReadError::Step;
    const std::error_code ec = read.error.code;
    // The cases need no break because fail() and fail_storage() never return. Each step throws, so
    // past this block `read` holds the content.
    switch (read.error.step) {
      case Step::Open:
        if (ec == std::errc::no_such_file_or_directory) fail(Kind::NoSuchReference);
        // This is the error an open that refuses links gives when the final component is a link,
        // so it means the same as finding a link in the first look.
        if (ec == std::errc::too_many_symbolic_link_levels) fail(Kind::NotPlainFile);
        fail_storage(ec.value());
      case Step::NotRegular:
        fail(Kind::NotPlainFile);
      case Step::TooLarge:
      case Step::Grew:
        fail(Kind::TooLarge);  // it grew after the look
      case Step::Stat:
      case Step::Read:
        fail_storage(ec.value());
    }
  }
  return {read->begin(), read->end()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path()) throw RefError::storage("no parent");
  util::AtomicWriteOptions options;
  // store_new() writes the metadata last, and that order holds on disk after a crash only if each
  // earlier file has been synced before the next is written.
  options.sync = true;
  options.no_follow = true;
  if (auto written = util::atomic_write(path, bytes, options); !written) {
    throw RefError::storage(written.error.message());
  }
}

// The metadata file's content is compared with the place it was found. A record copied into
// another frame's folder still carries its old path, so it is answered with NoSuchReference. The
// MIME type, extension and kind must then agree with one table row, and the name returned is
// rebuilt from the checked parts.
std::string check_record(const Reference& record, std::string_view frame_key, std::string_view uuid) {
  PathParts parts = split_path(record.path);
  if (parts.frame_key != frame_key || parts.uuid != uuid) fail(Kind::NoSuchReference);
  const TypeRow* row = type_row(record.mime);
  if (!row) fail(Kind::UnsupportedType);
  if (row->ext != parts.ext || row->kind != record.kind) fail(Kind::TypeMismatch);
  return data_name(parts.uuid, parts.ext);
}

std::string clean_name(std::string_view name) {
  const std::string text = valid_text(name);
  std::string out;
  bool pending_space = false;
  std::size_t chars = 0;
  util::for_each_char(text, [&](char32_t c, std::string_view bytes) {
    bool blank = util::is_control_char(c) || c == U'/' || c == U'\\' || is_white_space(c);
    if (blank) {
      // A blank is only remembered, and written when a visible character follows. Leading blanks
      // are dropped because `out` is still empty, and trailing ones are never written: "  a/ b "
      // becomes "a b".
      pending_space = !out.empty();
      return;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
    }
    out += bytes;
    ++chars;
  });
  if (out.empty()) return "attachment";
  if (chars > kMaxNameChars) {
    // Keeps 119 characters so that the ellipsis makes 120. If character 119 is a space, the trim
    // removes it and the result is 119 characters long.
    out.resize(byte_index(out, kMaxNameChars - 1));
    out = std::string(util::trim_white_space(out));  // it starts with no white space
    out += "\u2026";
  }
  return out;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  auto since = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
  // The count is signed, so a clock set before 1970 would turn into a huge number in the cast
  // without this test.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

// ---- Operations ----------------------------------------------------------------------

namespace {

// The record of a metadata file, or nothing when it does not parse.
std::optional<Reference> parse_meta(std::string_view bytes) {
  // Broken JSON and a wrong shape are both reduced to "no record": list_frame() skips the entry
  // and find_meta() answers NoSuchReference.
  try {
    return reference_from_json(util::parse_strict_json(bytes));
  } catch (const util::StrictJsonError&) {
  } catch (const RecordFormatError&) {
  }
  return std::nullopt;
}

// Declared ahead because store_new() counts the frame's references with it.
std::vector<Reference> list_frame(const fs::path& root, std::string_view frame_key);

Reference store_new(const fs::path& root, std::string_view frame_key, std::string_view name, std::string_view mime,
                    std::span<const unsigned char> bytes, std::optional<std::string_view> text,
                    std::optional<ReferenceExtraction> extraction) {
  const TypeRow* row = type_row(mime);
  if (!row) fail(Kind::UnsupportedType);
  if (bytes.empty()) fail(Kind::Empty);
  if (bytes.size() > kMaxBytes) fail(Kind::TooLarge);
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!sniff(*row, data)) fail(Kind::TypeMismatch);
  check_key(frame_key);
  // Counts what list_frame() would show, so files left without a valid record take no place in the
  // frame. It looks the folder up in Find mode, so a store refused here has created nothing.
  if (list_frame(root, frame_key).size() >= kMaxRefsPerFrame) fail(Kind::FrameFull);
  // The first step that can change the disk; the refusals about type, size, content, key and count
  // all come before it.
  const fs::path folder = frame_dir(root, frame_key, FrameMode::Create);

  std::string stored;
  bool cut = false;
  if (text) {
    const std::string whole = valid_text(*text);
    stored = util::trim_white_space(whole);
    // The cap is in characters, and a UTF-8 character has at most 4 bytes, so 200,000 of them fill
    // at most 800,000 bytes. That is kMaxTextFileBytes, so text_window() can read back whatever is
    // stored here; raising one cap means raising the other.
    std::size_t end = byte_index(stored, kMaxTextChars);
    if (end < stored.size()) {
      stored.resize(end);
      cut = true;
    }
  }
  // Counted after trimming and cutting, so it describes the file as written. It is 0 both when no
  // text was given and when only white space was.
  const std::uint64_t text_chars = char_count(stored);

  if (extraction) {
    if (extraction->reason) {
      std::string reason = valid_text(*extraction->reason);
      // Cuts at a character boundary and leaves a shorter reason as it is. 500 characters are at
      // most 2,000 bytes, which helps the record stay under kMaxMetaBytes; a larger metadata file
      // would be written but then skipped by list_frame().
      reason.resize(byte_index(reason, kMaxReasonChars));
      extraction->reason = std::move(reason);
    }
    // Compares with the stored count, so text lost before it reached the store shows up too:
    // original_chars of 1,000 against 997 stored makes the report partial even though nothing was
    // cut here.
    const bool fewer_chars = extraction->original_chars && *extraction->original_chars > text_chars;
    const bool fewer_pages =
        extraction->pages_read && extraction->total_pages && *extraction->total_pages > *extraction->pages_read;
    // Having no text outranks being partial, but only for text types: an image without text is not
    // marked unreadable. When neither branch applies, the status passed in is kept.
    if (row->kind == RefKind::Text && text_chars == 0) {
      extraction->status = ExtractionStatus::Unreadable;
    } else if (cut || fewer_chars || fewer_pages) {
      extraction->status = ExtractionStatus::Partial;
    }
  }
  // Without an extraction report only the cut counts. With one, a Partial status that the caller
  // supplied also sets the flag, even when no count shows a loss.
  const bool truncated = cut || (extraction && extraction->status == ExtractionStatus::Partial);

  const std::string uuid = util::random_uuid();
  const std::string file = data_name(uuid, row->ext);
  write_file(folder / file, data);
  // The text file exists only when text_chars is above 0, and text_window() relies on that to
  // answer NoText without opening a file.
  if (!stored.empty()) write_file(folder / (uuid + std::string(kTextSuffix)), stored);

  Reference record;
  record.path = std::string(kRefsPrefix) + std::string(frame_key) + "/" + file;
  record.name = clean_name(name);
  record.mime = std::string(row->mime);
  record.kind = row->kind;
  record.bytes = bytes.size();
  record.text_chars = text_chars;
  record.truncated = truncated;
  record.extraction = std::move(extraction);
  // Taken over the attached bytes, not the extracted text, so it does not depend on how the text
  // was extracted or trimmed.
  record.content_hash = util::sha256_hex(data);
  record.added_at = now_ms();

  std::string meta;
  try {
    meta = util::dump(to_json(record));
  } catch (const std::exception& e) {
    // Turned into a RefError because that is the exception type the boundary functions convert
    // into a failure.
    throw RefError::storage(std::string("metadata: ") + e.what());
  }
  // This write makes the reference visible: list_frame() and find_meta() both start from the
  // metadata file, and by now the files it describes are in place.
  write_file(folder / (uuid + std::string(kMetaSuffix)), meta);
  return record;
}

std::vector<Reference> list_frame(const fs::path& root, std::string_view frame_key) {
  check_key(frame_key);
  fs::path folder;
  try {
    folder = frame_dir(root, frame_key, FrameMode::Find);
  } catch (const RefError& e) {
    // A frame that never had an attachment has no folder, which is an empty list and not an error.
    if (e.kind() == Kind::NoSuchReference) return {};
    throw;
  }

  std::vector<Reference> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw RefError::storage(ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the rest of the listing cannot be read
    const std::string entry = it->path().filename().native();
    // The suffix test picks out metadata files among the others: "<uuid>.json", the data file of a
    // JSON attachment, does not end in ".meta.json" and is passed over.
    if (!util::is_valid_utf8(entry) || !entry.ends_with(kMetaSuffix)) continue;
    const std::string uuid = entry.substr(0, entry.size() - kMetaSuffix.size());
    // Drops names such as "notes.meta.json", whose stem is not a uuid.
    if (!util::is_lower_uuid(uuid)) continue;
    // Errors are caught per entry, so one damaged or oversized metadata file costs only its own
    // place in the list.
    try {
      // The view points into the temporary vector, which lives until the end of this statement;
      // the record copies what it needs before then.
      std::optional<Reference> record = parse_meta(view(read_capped(it->path(), kMaxMetaBytes)));
      if (!record) continue;
      // A record is listed only while its data file is present as a plain file. The text file is
      // not checked here.
      std::optional<struct stat> st = look(folder / check_record(*record, frame_key, uuid));
      if (!st || !S_ISREG(st->st_mode)) continue;
      out.push_back(std::move(*record));
    } catch (const RefError&) {
      continue;
    }
  }
  // Directory order is unspecified, so the tie on path gives references added in the same
  // millisecond a fixed order.
  std::stable_sort(out.begin(), out.end(), [](const Reference& a, const Reference& b) {
    if (a.added_at != b.added_at) return a.added_at < b.added_at;
    return a.path < b.path;
  });
  return out;
}

Meta find_meta(const fs::path& root, std::string_view path) {
  PathParts parts = split_path(path);
  const fs::path folder = frame_dir(root, parts.frame_key, FrameMode::Find);
  // A missing metadata file is NoSuchReference from read_capped(), even if the data file is still
  // there.
  const std::vector<unsigned char> bytes = read_capped(folder / (parts.uuid + std::string(kMetaSuffix)), kMaxMetaBytes);
  std::optional<Reference> record = parse_meta(view(bytes));
  if (!record) fail(Kind::NoSuchReference);
  // Called for its checks; the returned name is not needed because the file paths below come from
  // the requested path.
  check_record(*record, parts.frame_key, parts.uuid);
  return Meta{std::move(*record), folder / data_name(parts.uuid, parts.ext),
              folder / (parts.uuid + std::string(kTextSuffix))};
}

ReferenceBytes read_bytes(const fs::path& root, std::string_view path) {
  Meta meta = find_meta(root, path);
  std::vector<unsigned char> bytes = read_capped(meta.data_file, kMaxBytes);
  const TypeRow* row = type_row(meta.record.mime);  // present: the record was checked
  // The content is tested again since the file may have changed on disk after it was stored; bytes
  // that no longer fit the recorded type are refused.
  if (!row || !sniff(*row, view(bytes))) fail(Kind::TypeMismatch);
  return ReferenceBytes{std::move(meta.record), std::move(bytes)};
}

ReferenceBase64 read_base64(const fs::path& root, std::string_view path) {
  ReferenceBytes read = read_bytes(root, path);
  // This cap is half of kMaxBytes, so a 6,000,000-byte reference can be read by read_bytes() but
  // not returned as base64. At the cap, the encoded text is 6,990,508 characters.
  if (read.bytes.size() > kMaxBase64Bytes) fail(Kind::TooLarge);
  return ReferenceBase64{std::move(read.record), util::base64_encode(read.bytes.data(), read.bytes.size())};
}

TextWindow text_window(const fs::path& root, std::string_view path, std::size_t offset, std::size_t limit) {
  Meta meta = find_meta(root, path);
  if (meta.record.text_chars == 0) fail(Kind::NoText);
  std::vector<unsigned char> bytes = read_capped(meta.text_file, kMaxTextFileBytes);
  const std::string_view text = view(bytes);
  // char_count() and byte_index() assume valid UTF-8, so a file altered on disk must pass this
  // test before any offset is computed.
  if (!util::is_valid_utf8(text)) fail(Kind::NoText);

  const std::size_t total = char_count(text);
  // A limit of 0 still gives one character, so a caller that pages by next_offset moves forward.
  const std::size_t take = limit == 0 ? 1 : std::min(limit, kMaxWindowChars);
  TextWindow window;
  std::size_t taken = 0;
  if (offset < total) {
    // The second byte_index() counts from the start of `rest`, not of the whole text. With 100
    // characters, offset 90 and limit 40, `rest` holds 10 characters, all are taken, next_offset
    // is 100 and `more` is false.
    std::string_view rest = text.substr(byte_index(text, offset));
    window.text = std::string(rest.substr(0, byte_index(rest, take)));
    taken = char_count(window.text);
  }
  window.offset = std::min(offset, total);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // Held at the largest value instead of wrapping, since a wrapped sum would be small and make
  // `more` true. An offset past the end is carried on unchanged: 150 in a text of 100 gives offset
  // 100 and next_offset 150.
  window.next_offset = offset > max - taken ? max : offset + taken;
  window.more = window.next_offset < total;
  window.record = std::move(meta.record);
  return window;
}

void remove_files(const fs::path& root, std::string_view path) {
  // Works from the path alone and never reads the record, so a reference with damaged metadata can
  // still be removed. The frame folder stays.
  PathParts parts = split_path(path);
  fs::path folder;
  try {
    folder = frame_dir(root, parts.frame_key, FrameMode::Find);
  } catch (const RefError& e) {
    if (e.kind() == Kind::NoSuchReference) return;
    throw;
  }
  // The metadata first: the reference leaves every listing at once.
  for (const std::string& name : {parts.uuid + std::string(kMetaSuffix), data_name(parts.uuid, parts.ext),
                                  parts.uuid + std::string(kTextSuffix)}) {
    const fs::path file = folder / name;
    std::optional<struct stat> st = look(file);
    // A file already gone is passed over, so a removal that stopped halfway can simply be run
    // again.
    if (!st) continue;
    if (!S_ISREG(st->st_mode)) fail(Kind::NotPlainFile);
    if (const std::error_code removed = util::remove_file(file)) fail_storage(removed.value());
  }
}

std::vector<unsigned char> decode_strict(std::string_view text) {
  // The largest attachment, 10,485,760 bytes, encodes to 13,981,016 characters and so fits under
  // this cap. The exact byte limit is applied by store_new(), not here.
  if (text.size() > kMaxBase64Text) fail(Kind::TooLarge);
  std::optional<std::vector<unsigned char>> bytes = util::base64_decode_strict(text);
  if (!bytes) fail(Kind::TypeMismatch);
  return std::move(*bytes);
}

}  // namespace

// ---- The boundary: each operation's RefError as its failure ----------------------------

util::Outcome<Reference> store_reference_with_extraction(const fs::path& root, std::string_view frame_key,
                                                         std::string_view name, std::string_view mime,
                                                         std::span<const unsigned char> bytes,
                                                         std::optional<std::string_view> text,
                                                         std::optional<ReferenceExtraction> extraction) {
  // The pattern for every operation below: the throwing function runs inside the lambda, and a
  // RefError from it becomes the failure of the Outcome. `extraction` is moved because store_new()
  // edits its own copy.
  return util::caught<RefError>(
      [&] { return store_new(root, frame_key, name, mime, bytes, text, std::move(extraction)); });
}

util::Outcome<std::vector<Reference>> list_references(const fs::path& root, std::string_view frame_key) {
  return util::caught<RefError>([&] { return list_frame(root, frame_key); });
}

util::Outcome<Meta> meta_of(const fs::path& root, std::string_view path) {
  return util::caught<RefError>([&] { return find_meta(root, path); });
}

util::Outcome<ReferenceBytes> read_reference(const fs::path& root, std::string_view path) {
  return util::caught<RefError>([&] { return read_bytes(root, path); });
}

util::Outcome<ReferenceBase64> read_reference_base64(const fs::path& root, std::string_view path) {
  return util::caught<RefError>([&] { return read_base64(root, path); });
}

util::Outcome<TextWindow> read_reference_text(const fs::path& root, std::string_view path, std::size_t offset,
                                              std::size_t limit) {
  return util::caught<RefError>([&] { return text_window(root, path, offset, limit); });
}

util::Outcome<void> remove_reference(const fs::path& root, std::string_view path) {
  return util::caught<RefError>([&] { remove_files(root, path); });
}

util::Outcome<std::vector<unsigned char>> decode_base64(std::string_view text) {
  return util::caught<RefError>([&] { return decode_strict(text); });
}

}  // namespace quillo_core::references

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/references/references.h"
#include "core/util/sha256.h"
#include "core/util/uuid.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace refs = quillo_core::references;
using refs::ExtractionStatus;
using refs::RefError;
using refs::Reference;
using refs::ReferenceExtraction;
using refs::RefKind;
using quillo_test::error_of;
using quillo_test::mode_of;
using quillo_test::read_file;
using quillo_test::temp_files;
using quillo_test::TempDir;
using testing::ElementsAre;
using namespace std::string_literals;

constexpr const char* kFrame = "notes-abc/frame-1";
const std::string kPng = "\x89PNG\r\n\x1a\n"s;
constexpr std::nullopt_t none = std::nullopt;

ReferenceExtraction report(ExtractionStatus status, std::optional<std::uint64_t> original = none,
                           std::optional<std::uint64_t> pages_read = none,
                           std::optional<std::uint64_t> total_pages = none,
                           std::optional<std::string> reason = none) {
  return ReferenceExtraction{status, original, pages_read, total_pages, reason};
}

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<unsigned char> png(std::size_t size) {
  std::string s = kPng;
  s.resize(size, 'x');
  return bytes_of(s);
}

// The error text of a call: its Outcome's error, or the RefError a helper throws; ""
// when it succeeds.
template <class F>
std::string error_text(F&& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
    } else if (auto answer = f(); !answer) {
      return answer.error;
    }
  } catch (const RefError& e) {
    return e.what();
  }
  return "";
}

const std::string kBadKey = "not a frame key (expected lowercase words separated by /)";
const std::string kBadPath = "not a reference path (expected .quillo/refs/<frame>/<uuid>.<ext>)";
const std::string kTooLarge = "a reference must be smaller than 10485760 bytes";
const std::string kMismatch = "the file does not match the type it was attached as";
const std::string kNoSuch = "no such reference";
const std::string kNotPlainFile = "that reference is not a plain file in this vault";
const std::string kNotPlainDir = ".quillo/refs is not a plain directory in this vault";

class StoreTest : public testing::Test {
 protected:
  quillo_core::util::Outcome<Reference> stored(std::vector<unsigned char> bytes, std::string mime = "image/png",
                                               std::optional<std::string> text = std::nullopt,
                                               std::optional<ReferenceExtraction> extraction = std::nullopt,
                                               std::string key = kFrame) {
    return refs::store_reference_with_extraction(root(), key, "photo.png", mime, bytes,
                                                 text ? std::optional<std::string_view>(*text) : std::nullopt,
                                                 extraction);
  }
  Reference store(std::vector<unsigned char> bytes, std::string mime = "image/png",
                  std::optional<std::string> text = std::nullopt,
                  std::optional<ReferenceExtraction> extraction = std::nullopt, std::string key = kFrame) {
    return *stored(std::move(bytes), std::move(mime), std::move(text), std::move(extraction), std::move(key));
  }
  std::string store_error(std::vector<unsigned char> bytes, std::string mime, std::string key = kFrame) {
    return error_text([&] { return stored(bytes, mime, std::nullopt, std::nullopt, key); });
  }
  const fs::path& root() const { return tmp_.path(); }
  fs::path folder(std::string key = kFrame) const { return root() / ".quillo/refs" / key; }
  fs::path file_of(const Reference& r) const { return root() / r.path; }
  fs::path meta_of(const Reference& r) const {
    return file_of(r).replace_extension().concat(".meta.json");
  }
  std::vector<std::string> listed(std::string key = kFrame) const {
    std::vector<std::string> out;
    auto references = refs::list_references(root(), key);
    for (const Reference& r : *references) out.push_back(r.path);
    return out;
  }

  TempDir tmp_;
};

// ---- Tables: content tests, frame keys, paths, names --------------------------------

TEST(TypeTable, ContentTests) {
  struct Case {
    const char* mime;
    std::string bytes;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"image/png", kPng, true},
      {"image/png", kPng.substr(0, 7), false},
      {"image/png", "\xFF\xD8\xFF\xE0 jpeg"s, false},
      {"image/jpeg", "\xFF\xD8\xFF"s, true},
      {"image/jpeg", "\xFF\xD8"s, false},
      {"image/gif", "GIF87a", true},
      {"image/gif", "GIF89a....", true},
      {"image/gif", "GIF88a", false},
      {"image/webp", "RIFF\x04\0\0\0WEBP"s, false},  // 12 bytes
      {"image/webp", "RIFF\x04\0\0\0WEBPV"s, true},  // 13 bytes
      {"image/webp", "RIFF\x04\0\0\0WAVEV"s, false},
      {"text/plain", "plain \xC3\xA9t\xC3\xA9", true},
      {"text/markdown", "# broken \xC3", false},
      {"text/csv", "a,b\n1,2\n", true},
      {"application/json", "{not json at all", true},
      {"application/pdf", "%PDF-1.7", true},
      {"application/pdf", "%PDF", false},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK\x03\x04"s, true},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK\x05\x06"s, false},
  };
  for (const Case& c : cases) {
    const refs::TypeRow* row = refs::type_row(c.mime);
    ASSERT_NE(row, nullptr) << c.mime;
    EXPECT_EQ(refs::sniff(*row, c.bytes), c.passes) << c.mime << " " << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(refs::type_row("image/PNG"), nullptr);
  EXPECT_EQ(refs::type_row("text/plain; charset=utf-8"), nullptr);
  EXPECT_EQ(refs::type_row("image/svg+xml"), nullptr);
  EXPECT_EQ(refs::type_row("image/jpeg")->ext, "jpg");
  EXPECT_EQ(refs::type_row("application/pdf")->kind, RefKind::Text);
}

TEST(FrameKeys, Check) {
  const std::string seg39(39, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"documents/0123abcdef", true},
      {"my-notes/frame-12", true},
      {"a", true},
      {seg39 + "/" + seg39 + "/" + seg39 + "/" + seg39, true},  // 159 bytes
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {seg39 + "/" + seg39 + "/" + seg39 + "/" + seg39 + "a", true},  // 160 bytes
      {std::string(40, 'a') + "/" + seg39 + "/" + seg39 + "/" + seg39 + "b", false},  // 161 bytes
      {"a/b/c/d/e", false},
      {"", false},
      {"Frame/one", false},
      {"frame_one", false},
      {"frame.one", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"caf\xC3\xA9", false},
      {"a b", false},
      {"../x", false},
  };
  for (const auto& [key, ok] : cases) {
    EXPECT_EQ(error_text([&key = key] { refs::check_key(key); }), ok ? "" : kBadKey) << key;
  }
}

TEST(ReferencePaths, Split) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  refs::PathParts parts = refs::split_path(".quillo/refs/docs/frame-2/" + uuid + ".docx");
  EXPECT_EQ(parts.frame_key, "docs/frame-2");
  EXPECT_EQ(parts.uuid, uuid);
  EXPECT_EQ(parts.ext, "docx");

  const std::vector<std::string> bad = {
      ".quillo/refs/",
      ".quillo/refs/" + uuid + ".png",                                   // no frame key
      "quillo/refs/a/" + uuid + ".png",                                  // wrong prefix
      ".quillo/refs/A/" + uuid + ".png",                                 // bad key
      ".quillo/refs/a/" + uuid + ".PNG",                                 // extension case
      ".quillo/refs/a/" + uuid + ".jpeg",                                // not a table extension
      ".quillo/refs/a/" + uuid,                                          // no extension
      ".quillo/refs/a/0F8FAD5B-D9CB-469F-A165-70867728950E.png",         // upper-case hex
      ".quillo/refs/a/0f8fad5b-d9cb-469f-a165-70867728950.png",          // short group
      ".quillo/refs/a/0f8fad5bd-9cb-469f-a165-70867728950e.png",         // misplaced dash
      ".quillo/refs/a/" + uuid + ".meta.json",
      ".quillo/refs/" + std::string(200, 'a') + "/" + uuid + ".png",  // longer than 256 bytes
  };
  for (const std::string& path : bad) EXPECT_EQ(error_text([&] { refs::split_path(path); }), kBadPath) << path;
  EXPECT_TRUE(quillo_core::util::is_lower_uuid(uuid));
  EXPECT_FALSE(quillo_core::util::is_lower_uuid(uuid + "0"));
}

TEST(DisplayNames, Clean) {
  const std::string long200(200, 'n');
  std::string cut_at_space = std::string(118, 'w') + " " + std::string(10, 'z');  // char 119 is a space
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"  two   words\t\n here ", "two words here"},
      {"a/b\\c", "a b c"},
      {"\x01\x02\x1F\x7F", "attachment"},
      {"", "attachment"},
      {"tab\xC2\x85next\xE3\x80\x80wide", "tab next wide"},  // U+0085 and U+3000
      {"bell\x07ring", "bell ring"},
      {std::string(120, 'q'), std::string(120, 'q')},
      {long200, std::string(119, 'n') + "\u2026"},
      {cut_at_space, std::string(118, 'w') + "\u2026"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(refs::clean_name(in), out) << in;
  // Ill-formed bytes become U+FFFD, then the name is cut.
  std::string replaced = refs::clean_name(std::string(125, '\xC3'));
  EXPECT_EQ(replaced, [] {
    std::string s;
    for (int i = 0; i < 119; ++i) s += "\uFFFD";
    return s + "\u2026";
  }());
}

// ---- Store ---------------------------------------------------------------------------

TEST_F(StoreTest, StoresThreeOwnerOnlyFilesWithMetadataLast) {
  quillo_test::UmaskGuard umask(022);
  const ReferenceExtraction sent = report(ExtractionStatus::Complete, 11, 1, 1, "fine");
  Reference r = store(bytes_of("%PDF-1.4 body"), "application/pdf", "  hello world \n", sent);

  ASSERT_TRUE(r.path.starts_with(".quillo/refs/notes-abc/frame-1/"));
  ASSERT_TRUE(r.path.ends_with(".pdf"));
  refs::PathParts parts = refs::split_path(r.path);
  EXPECT_EQ(parts.uuid[14], '4');  // a version-4 uuid
  EXPECT_EQ(r.name, "photo.png");
  EXPECT_EQ(r.mime, "application/pdf");
  EXPECT_EQ(r.kind, RefKind::Text);
  EXPECT_EQ(r.bytes, 13u);
  EXPECT_EQ(r.text_chars, 11u);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.extraction, sent);
  EXPECT_EQ(r.content_hash, quillo_core::util::sha256_hex("%PDF-1.4 body"));
  EXPECT_GT(r.added_at, 1'600'000'000'000u);

  EXPECT_EQ(read_file(file_of(r)), "%PDF-1.4 body");
  fs::path text = folder() / (parts.uuid + ".extracted.txt");
  EXPECT_EQ(read_file(text), "hello world");
  const std::string meta = read_file(meta_of(r));
  EXPECT_EQ(meta, R"({"path":")" + r.path + R"(","name":"photo.png","mime":"application/pdf","kind":"text",)" +
                      R"("bytes":13,"text_chars":11,"truncated":false,"extraction":{"status":"complete",)" +
                      R"("original_chars":11,"pages_read":1,"total_pages":1,"reason":"fine"},"content_hash":")" +
                      *r.content_hash + R"(","added_at":)" + std::to_string(r.added_at) + "}");
  for (const fs::path& p : {file_of(r), text, meta_of(r)}) {
    EXPECT_EQ(mode_of(p), fs::perms::owner_read | fs::perms::owner_write) << p;
  }
  EXPECT_EQ(mode_of(folder()), fs::perms(0755));
  EXPECT_EQ(temp_files(root()), 0);

  EXPECT_EQ(*refs::list_references(root(), kFrame), std::vector<Reference>{r});
  refs::ReferenceBytes read = *refs::read_reference(root(), r.path);
  EXPECT_EQ(read.record, r);
  EXPECT_EQ(read.bytes, bytes_of("%PDF-1.4 body"));
  EXPECT_EQ(refs::read_reference_base64(root(), r.path)->base64, "JVBERi0xLjQgYm9keQ==");
}

TEST_F(StoreTest, ChecksComeInOrderAndWriteNothing) {
  EXPECT_EQ(store_error({}, "image/PNG"), "that file type cannot be attached");
  EXPECT_EQ(store_error({}, "image/png"), "that file is empty");
  EXPECT_EQ(store_error(png(refs::kMaxBytes + 1), "image/png"), kTooLarge);
  EXPECT_EQ(store_error(bytes_of("\xFF\xD8\xFF\xE0"), "image/png"), kMismatch);
  EXPECT_EQ(store_error(png(8), "image/png", "Bad_Key"), kBadKey);
  EXPECT_FALSE(fs::exists(root() / ".quillo"));

  // Exactly the cap is accepted.
  Reference big = store(png(refs::kMaxBytes));
  EXPECT_EQ(big.bytes, refs::kMaxBytes);
  EXPECT_EQ(fs::file_size(file_of(big)), refs::kMaxBytes);
  // Too large to hand out as base64, still readable as bytes.
  EXPECT_EQ(error_text([&] { return refs::read_reference_base64(root(), big.path); }), kTooLarge);
  EXPECT_EQ(refs::read_reference(root(), big.path)->bytes.size(), refs::kMaxBytes);
  Reference half = store(png(refs::kMaxBase64Bytes));
  EXPECT_EQ(refs::read_reference_base64(root(), half.path)->base64.size(), 4 * ((refs::kMaxBase64Bytes + 2) / 3));
}

TEST_F(StoreTest, RootMustBeAFolder) {
  EXPECT_EQ(error_text([&] { return refs::list_references(root() / "missing", kFrame); }), "not a vault directory");
  tmp_.write("file", "x");
  EXPECT_EQ(error_text([&] { return refs::store_reference_with_extraction(root() / "file", kFrame, "n", "image/png", png(8),
                                                                   std::nullopt, std::nullopt); }),
            "not a vault directory");
}

TEST_F(StoreTest, TextCapAndSettledReport) {
  // 200,001 characters, some of them two bytes long: cut to 200,000.
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "\xC3\xA9";
  text += std::string(100'001, 'b');
  Reference cut = store(bytes_of("text"), "text/plain", text, report(ExtractionStatus::Complete));
  EXPECT_EQ(cut.text_chars, 200'000u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.extraction->status, ExtractionStatus::Partial);
  EXPECT_EQ(fs::file_size(folder() / (refs::split_path(cut.path).uuid + ".extracted.txt")), 300'000u);

  // Only white space: no text file; a text kind with a report becomes unreadable.
  Reference blank = store(bytes_of("%PDF-x"), "application/pdf", " \n\t\u3000 ",
                          report(ExtractionStatus::Complete));
  EXPECT_EQ(blank.text_chars, 0u);
  EXPECT_EQ(blank.extraction->status, ExtractionStatus::Unreadable);
  EXPECT_FALSE(blank.truncated);
  EXPECT_FALSE(fs::exists(folder() / (refs::split_path(blank.path).uuid + ".extracted.txt")));
  // Without a report nothing is settled.
  EXPECT_EQ(store(bytes_of("%PDF-x"), "application/pdf", "").extraction, std::nullopt);

  struct Case {
    ReferenceExtraction sent;
    ExtractionStatus settled;
  };
  const std::vector<Case> cases = {
      {report(ExtractionStatus::Complete, 5000), ExtractionStatus::Partial},
      {report(ExtractionStatus::Complete, 4000), ExtractionStatus::Complete},
      {report(ExtractionStatus::Complete, none, 3, 10), ExtractionStatus::Partial},
      {report(ExtractionStatus::Complete, none, 10, 10), ExtractionStatus::Complete},
      {report(ExtractionStatus::Complete, none, 3), ExtractionStatus::Complete},
      {report(ExtractionStatus::Unreadable), ExtractionStatus::Unreadable},
      {report(ExtractionStatus::Partial), ExtractionStatus::Partial},
  };
  TempDir other;
  for (const Case& c : cases) {
    Reference r = *refs::store_reference_with_extraction(other.path(), "a", "n", "text/plain", bytes_of("t"),
                                                        std::string(4000, 'x'), c.sent);
    EXPECT_EQ(r.extraction->status, c.settled) << refs::status_name(c.sent.status) << " " << r.path;
    EXPECT_EQ(r.truncated, c.settled == ExtractionStatus::Partial);
    EXPECT_EQ(r.text_chars, 4000u);
  }

  // An image keeps its status without text; the reason is cut to 500 characters.
  std::string reason;
  for (int i = 0; i < 600; ++i) reason += "\xE2\x82\xAC";
  Reference image = store(png(8), "image/png", none, report(ExtractionStatus::Complete, none, none, none, reason));
  EXPECT_EQ(image.extraction->status, ExtractionStatus::Complete);
  EXPECT_EQ(image.extraction->reason->size(), 1500u);
  EXPECT_FALSE(image.truncated);
}

TEST_F(StoreTest, ThirteenthReferenceIsRefused) {
  for (int i = 0; i < 11; ++i) store(png(8));
  // A data file left without metadata does not count.
  tmp_.write(".quillo/refs/notes-abc/frame-1/0f8fad5b-d9cb-469f-a165-70867728950e.png", kPng);
  Reference twelfth = store(png(8));
  EXPECT_EQ(listed().size(), 12u);
  EXPECT_EQ(store_error(png(8), "image/png"), "a frame holds at most 12 references");
  EXPECT_EQ(listed().size(), 12u);
  // Another frame is counted on its own; removing one makes room again.
  store(png(8), "image/png", std::nullopt, std::nullopt, "notes-abc/frame-2");
  EXPECT_TRUE(refs::remove_reference(root(), twelfth.path));
  store(png(8));
}

// ---- List ----------------------------------------------------------------------------

// Meta files written by hand: two in the same millisecond (listed by path), one older,
// and files the list must skip.
TEST_F(StoreTest, ListOrdersByTimeThenPathAndSkipsBadRecords) {
  auto put = [&](const std::string& uuid, std::uint64_t added_at, std::string extra = "") {
    const std::string path = ".quillo/refs/"s + kFrame + "/" + uuid + ".png";
    tmp_.write(path, kPng);
    tmp_.write(".quillo/refs/"s + kFrame + "/" + uuid + ".meta.json",
               R"({"path":")" + path + R"(","name":"n","mime":"image/png","kind":"image","bytes":8,)" +
                   R"("text_chars":0,"added_at":)" + std::to_string(added_at) + extra + "}");
    return path;
  };
  const std::string late_b = put("bbbbbbbb-0000-4000-8000-000000000000", 1000);
  const std::string late_a = put("aaaaaaaa-0000-4000-8000-000000000000", 1000, R"(,"future":[1,2])");
  const std::string early = put("cccccccc-0000-4000-8000-000000000000", 999);
  EXPECT_THAT(listed(), ElementsAre(early, late_a, late_b));
  Reference a = (*refs::list_references(root(), kFrame))[1];
  EXPECT_FALSE(a.truncated);
  EXPECT_EQ(a.content_hash, std::nullopt);
  EXPECT_EQ(a.extraction, std::nullopt);

  // Each of these is skipped silently; reading its path gives its own error.
  const std::string d = ".quillo/refs/"s + kFrame + "/";
  auto meta = [&](const std::string& uuid, std::string_view mime, std::string_view kind, std::string_view tail) {
    return R"({"path":")" + d + uuid + R"(.png","name":"n","mime":")" + std::string(mime) + R"(","kind":")" +
           std::string(kind) + R"(","bytes":8,"added_at":1)" + std::string(tail) + "}";
  };
  struct Bad {
    std::string uuid;
    std::string meta;
    std::string read_error;
  };
  const std::string u0 = "d0000000-0000-4000-8000-000000000000", u1 = "d1000000-0000-4000-8000-000000000000",
                    u2 = "d2000000-0000-4000-8000-000000000000", u3 = "d3000000-0000-4000-8000-000000000000",
                    u4 = "d4000000-0000-4000-8000-000000000000", u5 = "d5000000-0000-4000-8000-000000000000",
                    u6 = "d6000000-0000-4000-8000-000000000000";
  const std::string counted = R"(,"text_chars":0)";
  const std::vector<Bad> bad = {
      {u0, "{not json", kNoSuch},
      {u1, meta(u1, "image/png", "image", counted + R"(,"bytes":8)"), kNoSuch},            // repeated key
      {u2, meta(u2, "image/png", "image", ""), kNoSuch},                                    // no text_chars
      {u3, meta("aaaaaaaa-0000-4000-8000-000000000000", "image/png", "image", counted), kNoSuch},  // another's path
      {u4, meta(u4, "image/jpeg", "image", counted), kMismatch},                            // another extension
      {u5, meta(u5, "image/png", "text", counted), kMismatch},                              // wrong kind
      {u6, meta(u6, "image/png", "image", counted + R"(,"pad":")" + std::string(8192, ' ') + "\""), kTooLarge},
  };
  for (const Bad& b : bad) {
    tmp_.write(d + b.uuid + ".png", kPng);
    tmp_.write(d + b.uuid + ".meta.json", b.meta);
  }
  // A record whose data file is missing.
  put("d7000000-0000-4000-8000-000000000000", 1);
  fs::remove(root() / d / "d7000000-0000-4000-8000-000000000000.png");
  // Names the list does not look at.
  tmp_.write(d + "notes.meta.json", "{}");
  tmp_.write(d + ".tmpAbC123", "partial");

  EXPECT_THAT(listed(), ElementsAre(early, late_a, late_b));
  for (const Bad& b : bad) {
    EXPECT_EQ(error_text([&] { return refs::read_reference(root(), d + b.uuid + ".png"); }), b.read_error) << b.uuid;
  }
  EXPECT_EQ(error_text([&] { return refs::read_reference(root(), d + "d7000000-0000-4000-8000-000000000000.png"); }), kNoSuch);
}

TEST_F(StoreTest, ListingAnUnknownFrameCreatesNothing) {
  EXPECT_TRUE(refs::list_references(root(), "never/used")->empty());
  EXPECT_FALSE(fs::exists(root() / ".quillo"));
  EXPECT_EQ(error_text([&] { return refs::list_references(root(), "Never"); }), kBadKey);
}

// ---- Symbolic links and plain files --------------------------------------------------

TEST_F(StoreTest, SymbolicLinksAreRefused) {
  Reference meta_linked = store(png(8));
  Reference data_linked = store(png(8));
  Reference kept = store(png(8));

  // The metadata file replaced by a link to a valid copy of itself.
  fs::copy_file(meta_of(meta_linked), root() / "copy.json");
  fs::remove(meta_of(meta_linked));
  fs::create_symlink(root() / "copy.json", meta_of(meta_linked));
  // The data file replaced by a link to a valid PNG.
  tmp_.write("elsewhere.png", kPng);
  fs::remove(file_of(data_linked));
  fs::create_symlink(root() / "elsewhere.png", file_of(data_linked));

  EXPECT_THAT(listed(), ElementsAre(kept.path));
  EXPECT_EQ(error_text([&] { return refs::read_reference(root(), meta_linked.path); }), kNotPlainFile);
  EXPECT_EQ(error_text([&] { return refs::read_reference(root(), data_linked.path); }), kNotPlainFile);
  EXPECT_EQ(error_text([&] { return refs::remove_reference(root(), meta_linked.path); }), kNotPlainFile);
  EXPECT_TRUE(fs::exists(root() / "copy.json"));

  // A frame folder that is a link to a real one.
  fs::create_directories(root() / "real-frame");
  fs::create_symlink(root() / "real-frame", folder("notes-abc/frame-9"));
  EXPECT_EQ(store_error(png(8), "image/png", "notes-abc/frame-9"), kNotPlainDir);

  // .quillo/refs itself a link.
  TempDir other;
  fs::create_directories(other / ".quillo");
  fs::create_symlink(root() / ".quillo/refs", other / ".quillo/refs");
  EXPECT_EQ(error_text([&] { return refs::list_references(other.path(), kFrame); }), kNotPlainDir);
  EXPECT_EQ(error_text([&] { return refs::read_reference(other.path(), kept.path); }), kNotPlainDir);
  EXPECT_EQ(error_text([&] { return refs::remove_reference(other.path(), kept.path); }), kNotPlainDir);
  EXPECT_EQ(error_text([&] {
              return refs::store_reference_with_extraction(other.path(), kFrame, "n", "image/png", png(8),
                                                           std::nullopt, std::nullopt);
            }),
            kNotPlainDir);
  EXPECT_THAT(listed(), ElementsAre(kept.path));
}

TEST_F(StoreTest, DataChangedOutsideIsRefusedOnRead) {
  Reference r = store(png(8));
  tmp_.write(r.path, "\xFF\xD8\xFF\xE0");
  EXPECT_EQ(error_text([&] { return refs::read_reference(root(), r.path); }), kMismatch);
  // A folder in place of the data file.
  fs::remove(file_of(r));
  fs::create_directory(file_of(r));
  EXPECT_EQ(error_text([&] { return refs::read_reference(root(), r.path); }), kNotPlainFile);
}

// ---- Text windows --------------------------------------------------------------------

TEST_F(StoreTest, TextWindows) {
  // "ab€d" repeated: characters of one and three bytes.
  std::string text;
  for (int i = 0; i < 25'000; ++i) text += "ab\xE2\x82\xAC" "d";
  Reference r = store(bytes_of("x"), "text/plain", text);
  ASSERT_EQ(r.text_chars, 100'000u);

  refs::TextWindow w = *refs::read_reference_text(root(), r.path, 0, 0);  // a limit of 0 means 1
  EXPECT_EQ(w.text, "a");
  EXPECT_EQ(w.next_offset, 1u);
  EXPECT_TRUE(w.more);
  w = *refs::read_reference_text(root(), r.path, 2, 3);
  EXPECT_EQ(w.text, "\xE2\x82\xAC" "da");
  EXPECT_EQ(w.offset, 2u);
  EXPECT_EQ(w.next_offset, 5u);
  w = *refs::read_reference_text(root(), r.path, 10, 100'000);  // clamped to 40,000
  EXPECT_EQ(w.next_offset, 40'010u);
  EXPECT_EQ(w.text.size(), 60'000u);
  w = *refs::read_reference_text(root(), r.path, 99'998, 40'000);
  EXPECT_EQ(w.text, "\xE2\x82\xAC" "d");
  EXPECT_EQ(w.next_offset, 100'000u);
  EXPECT_FALSE(w.more);
  w = *refs::read_reference_text(root(), r.path, 500'000, 10);
  EXPECT_EQ(w.text, "");
  EXPECT_EQ(w.offset, 100'000u);
  EXPECT_FALSE(w.more);
  w = *refs::read_reference_text(root(), r.path, SIZE_MAX, SIZE_MAX);
  EXPECT_EQ(w.offset, 100'000u);
  EXPECT_EQ(w.next_offset, SIZE_MAX);
  EXPECT_FALSE(w.more);

  // No text stored; text that is not UTF-8; a text file gone.
  const std::string no_text = "that reference holds no readable text";
  Reference image = store(png(8));
  EXPECT_EQ(error_text([&] { return refs::read_reference_text(root(), image.path, 0, 10); }), no_text);
  fs::path text_file = folder() / (refs::split_path(r.path).uuid + ".extracted.txt");
  tmp_.write(fs::relative(text_file, root()).string(), "bad \xC3");
  EXPECT_EQ(error_text([&] { return refs::read_reference_text(root(), r.path, 0, 10); }), no_text);
  fs::remove(text_file);
  EXPECT_EQ(error_text([&] { return refs::read_reference_text(root(), r.path, 0, 10); }), kNoSuch);
}

// ---- Remove --------------------------------------------------------------------------

TEST_F(StoreTest, RemoveDeletesMetadataFirst) {
  Reference r = store(bytes_of("notes"), "text/markdown", "some text");
  Reference other = store(png(8));
  const fs::path text = folder() / (refs::split_path(r.path).uuid + ".extracted.txt");

  // A data file that is no plain file stops the removal after the metadata went.
  fs::remove(file_of(r));
  fs::create_directory(file_of(r));
  EXPECT_EQ(error_text([&] { return refs::remove_reference(root(), r.path); }), kNotPlainFile);
  EXPECT_FALSE(fs::exists(meta_of(r)));
  EXPECT_TRUE(fs::exists(text));
  EXPECT_THAT(listed(), ElementsAre(other.path));

  fs::remove(file_of(r));
  EXPECT_TRUE(refs::remove_reference(root(), r.path));
  EXPECT_FALSE(fs::exists(text));
  EXPECT_TRUE(refs::remove_reference(root(), r.path));  // already gone
  EXPECT_TRUE(refs::remove_reference(root(), ".quillo/refs/no-such/frame/0f8fad5b-d9cb-469f-a165-70867728950e.png"));
  EXPECT_FALSE(fs::exists(root() / ".quillo/refs/no-such"));
  EXPECT_EQ(error_text([&] { return refs::remove_reference(root(), "notes.md"); }), kBadPath);

  EXPECT_TRUE(refs::remove_reference(root(), other.path));
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(fs::is_empty(folder()));  // the frame folder stays
}

// ---- Base64 and JSON -----------------------------------------------------------------

TEST(Base64, DecodesOnlyCanonicalStandardText) {
  EXPECT_EQ(*refs::decode_base64("+/+/"), (std::vector<unsigned char>{0xFB, 0xFF, 0xBF}));
  EXPECT_EQ(*refs::decode_base64("aGk="), bytes_of("hi"));
  EXPECT_EQ(*refs::decode_base64(""), std::vector<unsigned char>{});
  for (std::string bad : {"aGk", "-_-_", "+/+_", "aGl=", "aG k=", "aGk=\n", "aGk=aGk="}) {
    EXPECT_EQ(error_text([&] { return refs::decode_base64(bad); }), kMismatch) << bad;
  }
  EXPECT_EQ(error_text([&] { return refs::decode_base64(std::string(refs::kMaxBase64Text + 1, '!')); }), kTooLarge);
  EXPECT_EQ(refs::decode_base64(std::string(refs::kMaxBase64Text - 2, 'A') + "==")->size(),
            (refs::kMaxBase64Text / 4) * 3 - 2);
}

TEST(RecordJson, ReadsReportsAndRefusesMalformedOnes) {
  using quillo_core::util::json;
  ReferenceExtraction e = refs::extraction_from_json(
      json::parse(R"({"status":"partial","original_chars":5,"pages_read":null,"reason":"r","other":1})"));
  EXPECT_EQ(e, report(ExtractionStatus::Partial, 5, none, none, "r"));
  EXPECT_EQ(refs::to_json(e).dump(), R"({"status":"partial","original_chars":5,"reason":"r"})");

  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({})", "missing field `status`"},
      {R"({"status":"done"})", "unknown variant `done`, expected one of `complete`, `partial`, `unreadable`"},
      {R"({"status":"complete","pages_read":-1})", "invalid type for `pages_read`: expected u64"},
      {R"({"status":"complete","total_pages":1.5})", "invalid type for `total_pages`: expected u64"},
      {R"({"status":"complete","reason":7})", "invalid type for `reason`: expected a string"},
      {R"([])", "invalid type: expected a map"},
  };
  for (const auto& [text, reason] : bad) {
    auto error = error_of<refs::RecordFormatError>([&text = text] { refs::extraction_from_json(json::parse(text)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), reason) << text;
  }
}

}  // namespace

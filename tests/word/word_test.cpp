// The Word file commands through the dispatcher, with fake dialogs: the size and
// signature rules, export to the chosen file, the kept copy of an imported file and
// the pictures of one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "app/documents/word_io.h"
#include "tests/images/png_bytes.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "tests/word/fake_dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using namespace quillo_app::word_io;
using quillo_test::read_file;

// A Word-shaped file of `size` bytes: the ZIP signature and filler.
std::string docx(std::size_t size = 16, char filler = 'x') {
  // The explicit length fixes the signature at four bytes, and the lower bound in resize keeps it
  // whole for smaller sizes. For example, docx(5, '\xff') is 80, 75, 3, 4, 255.
  std::string bytes("PK\3\4", 4);
  bytes.resize(std::max<std::size_t>(size, 4), filler);
  return bytes;
}

// Going through unsigned char turns byte 0xFF into 255; a plain char could give -1, which is no
// byte value.
json byte_array(std::string_view bytes) {
  json a = json::array();
  for (unsigned char c : bytes) a.push_back(c);
  return a;
}

// The names in `dir` that a failed export or kept copy could leave.
int leftovers(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with(".quillo-export-");
  return n;
}

// Drives the Word commands through the dispatcher: a test sets the fake dialog's choice,
// dispatches, and compares the reply with the files under tmp. Commands that store into a vault
// need open_vault() first, while pick_word and save_word work from the chosen path alone.
// Declaration order matters on teardown, as h is destroyed before the dialogs and the folder.
class WordCommands : public ::testing::Test {
 protected:
  WordCommands() { h.set_dialogs(dialogs); }

  fs::path open_vault() {
    fs::path root = tmp / "vault";
    // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in a
    // function that returns a path.
    EXPECT_TRUE(h.dispatch("open_vault", {{"path", root.string()}}).ok());
    return root;
  }

  quillo_test::Result save(const std::string& name, std::string_view bytes, std::optional<fs::path> choice) {
    dialogs->choice = std::move(choice);
    return h.dispatch("save_word", {{"name", name}, {"bytes", byte_array(bytes)}});
  }

  // The default expected vault is JSON null, which accepts whichever vault is open; a path makes
  // the command compare it with the open one.
  quillo_test::Result preserve(const std::string& name, std::string_view bytes, json expected = nullptr) {
    return h.dispatch("preserve_word_original",
                      {{"name", name}, {"bytes", byte_array(bytes)}, {"expected_vault", expected}});
  }

  quillo_test::TempDir tmp;
  std::shared_ptr<word_test::FakeDialogs> dialogs = std::make_shared<word_test::FakeDialogs>();
  quillo_test::Headless h;
};

TEST_F(WordCommands, PickWordReadsAZipFileOfAtMost32MiB) {
  dialogs->choice = std::nullopt;
  EXPECT_EQ(h.dispatch("pick_word").value(), nullptr);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].kind, FileDialogRequest::Kind::Open);
  EXPECT_EQ(dialogs->shown[0].title, "Import Word document");
  EXPECT_EQ(dialogs->shown[0].filter_label, "Word document");
  EXPECT_EQ(dialogs->shown[0].filter_extensions, std::vector<std::string>{"docx"});

  // The 0xFF filler shows that high bytes arrive as 255 and not as negative numbers.
  dialogs->choice = tmp.write("Report.docx", docx(5, '\xff'));
  auto small = h.dispatch("pick_word");
  EXPECT_EQ(small.reply.json_text, R"({"name":"Report.docx","bytes":[80,75,3,4,255]})");

  // The limit itself passes; the answer is not parsed into a tree here (it is large).
  dialogs->choice = tmp.write("exact.docx", docx(kMaxWordBytes, '\0'));
  auto exact = h.dispatch("pick_word");
  ASSERT_TRUE(exact.ok()) << exact.error_text();
  EXPECT_TRUE(exact.reply.json_text.starts_with(R"({"name":"exact.docx","bytes":[80,75,3,4,0,0,)"));
  // Each zero byte after the signature adds the two characters ",0", so a six-byte file would be
  // four characters longer than the four-byte text.
  EXPECT_EQ(exact.reply.json_text.size(), std::string(R"({"name":"exact.docx","bytes":[80,75,3,4]})").size() +
                                              2 * (kMaxWordBytes - 4));

  struct Case {
    const char* file;
    std::string bytes;
    std::string_view error;
  };
  // The cases sit just outside each rule: one byte over the limit, and one byte short of the
  // four-byte signature. The second file breaks both rules, so its error shows which check comes
  // first.
  const Case cases[] = {
      {"over.docx", docx(kMaxWordBytes + 1), kTooLarge},
      {"over-and-no-zip.docx", std::string(kMaxWordBytes + 1, 'x'), kTooLarge},  // size first
      {"three.docx", std::string("PK\3", 3), kNotDocx},
      {"empty.docx", "", kNotDocx},
      {"legacy.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0'), kNotDocx},
  };
  for (const auto& c : cases) {
    dialogs->choice = tmp.write(c.file, c.bytes);
    EXPECT_EQ(h.dispatch("pick_word").error_text(), c.error) << c.file;
  }
  dialogs->choice = tmp / "missing.docx";
  EXPECT_EQ(h.dispatch("pick_word").error_text(), "No such file or directory");
}

TEST_F(WordCommands, SaveWordWritesTheChosenFileAndAppendsDocxWithoutReplacing) {
  quillo_test::UmaskGuard umask(022);
  const fs::path dir = tmp.path();

  // Typed without an extension: written with ".docx" appended.
  auto r = save("Report", docx(20, 'a'), dir / "Report");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), true);
  EXPECT_EQ(dialogs->shown.back().kind, FileDialogRequest::Kind::Save);
  EXPECT_EQ(dialogs->shown.back().title, "Export Word document");
  EXPECT_EQ(dialogs->shown.back().proposed_name, "Report.docx");
  EXPECT_EQ(dialogs->shown.back().filter_extensions, std::vector<std::string>{"docx"});
  EXPECT_EQ(read_file(dir / "Report.docx"), docx(20, 'a'));
  EXPECT_EQ(quillo_test::mode_of(dir / "Report.docx"), fs::perms(0644));
  // Only the name with the appended extension may exist; the name as typed must not appear as
  // well.
  EXPECT_FALSE(fs::exists(dir / "Report"));

  // The same typed name again: the dialog confirmed nothing for Report.docx.
  EXPECT_EQ(save("Report", docx(20, 'b'), dir / "Report").error_text(),
            "A file named \"Report.docx\" already exists. Export again and choose another name.");
  // The refused export must leave the first export's bytes in place.
  EXPECT_EQ(read_file(dir / "Report.docx"), docx(20, 'a'));

  // Chosen with its extension, the dialog confirmed replacing it.
  EXPECT_EQ(save("Report.docx", docx(20, 'c'), dir / "Report.docx").value(), true);
  EXPECT_EQ(dialogs->shown.back().proposed_name, "Report.docx");
  EXPECT_EQ(read_file(dir / "Report.docx"), docx(20, 'c'));

  // The extension is matched without regard to case, so nothing is appended and the file keeps the
  // name as chosen.
  EXPECT_EQ(save("Loud", docx(), dir / "LOUD.DOCX").value(), true);
  EXPECT_EQ(read_file(dir / "LOUD.DOCX"), docx());

  // ".docx" is appended only to a name without an extension; a different extension is refused and
  // nothing is written.
  EXPECT_EQ(save("Notes", docx(), dir / "Notes.txt").error_text(), kSaveAsDocx);
  EXPECT_FALSE(fs::exists(dir / "Notes.txt"));
  // Export does not create missing parent folders.
  EXPECT_EQ(save("Notes", docx(), dir / "missing" / "Notes.docx").error_text(), "No such file or directory");

  // Cancelling an export replies false, where cancelling pick_word replies null.
  EXPECT_EQ(save("Report", docx(), std::nullopt).value(), false);

  // Bytes that are no Word file are refused before any dialog.
  const std::size_t shown = dialogs->shown.size();
  // An unchanged count of recorded requests proves that the bytes were checked before the dialog
  // was shown.
  EXPECT_EQ(save("Report", "PK\3", dir / "Report.docx").error_text(), kNotDocx);
  EXPECT_EQ(dialogs->shown.size(), shown);
  // Covers every save above, the refused and failed ones included.
  EXPECT_EQ(leftovers(dir), 0);
}

// Writes fail with "File too large" once a file would pass `limit` bytes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process. It is ignored before the limit drops, so
    // that an oversized write returns an error instead.
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; keeping the hard limit lets the destructor raise the soft
    // one again without privileges.
    rlimit small{limit, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // The limit is lifted before the old signal handling returns, so at no point can an oversized
  // write meet the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

TEST_F(WordCommands, FailedWritesLeaveNothingHalfWritten) {
  const fs::path root = open_vault();
  const fs::path target = tmp.write("Keep.docx", docx(10, 'k'));
  {
    // Both writes of 65536 bytes pass the 4096-byte limit and fail partway. The block ends before
    // the checks, so the limit covers just these two commands.
    FileSizeLimit limit(4096);
    EXPECT_EQ(save("Keep", docx(65536), target).error_text(), "File too large");
    EXPECT_EQ(preserve("Big.docx", docx(65536)).error_text(), "File too large");
  }
  // The old ten bytes survive, which rules out truncating or overwriting the target before the new
  // content is complete.
  EXPECT_EQ(read_file(target), docx(10, 'k'));
  EXPECT_EQ(leftovers(tmp.path()), 0);
  // is_empty throws for a missing folder, so this also shows that the imports folder was made
  // before the write failed.
  EXPECT_TRUE(fs::is_empty(root / kImportsFolder));
}

TEST_F(WordCommands, PreserveKeepsTheImportedFileUnderItsStem) {
  quillo_test::UmaskGuard umask(022);
  const fs::path root = open_vault();
  struct Case {
    std::string name;
    std::string stem;
  };
  // Folder parts and the extension go first, then characters other than letters, digits, "_" and
  // "-", and the rest is cut to 80 characters. ".docx" counts as a name without an extension and
  // becomes "docx". A path with no usable file name gives "Document", but a name made only of
  // dropped characters gives an empty stem.
  const Case cases[] = {
      {"My Report (final).docx", "MyReportfinal"},
      {"Report.v2.docx", "Reportv2"},
      {".docx", "docx"},
      {"folder/Über_plan-9 日本.docx", "Über_plan-9日本"},
      {"folder/", "folder"},
      {"", "Document"},
      {"a/..", "Document"},
      {"!!! ???.docx", ""},
      {std::string(100, 'a') + ".docx", std::string(80, 'a')},
  };
  for (const auto& c : cases) {
    auto r = preserve(c.name, docx(30, 'p'));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
    const std::string path = r.value();
    std::smatch m;
    // The two trailing number groups are anchored by ".docx", so the first group can hold hyphens
    // of its own, as in "Über_plan-9日本". The match results point into path, which therefore has to
    // be a named string.
    ASSERT_TRUE(std::regex_match(path, m, std::regex(R"(\.quillo/imports/(.*)-(\d+)-(\d+)\.docx)"))) << path;
    EXPECT_EQ(m[1], c.stem) << c.name;
    // The first number is the process id.
    EXPECT_EQ(m[2], std::to_string(::getpid()));
    EXPECT_EQ(read_file(root / path), docx(30, 'p'));
    EXPECT_EQ(quillo_test::mode_of(root / path), fs::perms(0644));
  }
  EXPECT_EQ(preserve("old.doc", "\xD0\xCF\x11\xE0 legacy").error_text(), kNotDocx);
}

TEST_F(WordCommands, PreserveRefusesASymlinkedImportsFolder) {
  const fs::path root = open_vault();
  fs::create_directory(tmp / "elsewhere");
  // Creating the link needs its parent folder, which opening the vault has already made.
  fs::create_directory_symlink(tmp / "elsewhere", root / kImportsFolder);
  EXPECT_EQ(preserve("Report.docx", docx()).error_text(), kUnsafeImports);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST_F(WordCommands, StoringCommandsCheckTheOpenVault) {
  const std::string png = images_test::png();
  auto asset = [&](json expected) {
    return h.dispatch("import_word_asset",
                      {{"bytes", byte_array(png)}, {"mime", "image/png"}, {"expected_vault", expected}});
  };
  // With no vault open, both commands fail even though no particular vault was expected.
  EXPECT_EQ(asset(nullptr).error_text(), kNoFolderOpen);
  EXPECT_EQ(preserve("a.docx", docx()).error_text(), kNoFolderOpen);

  const fs::path root = open_vault();
  fs::create_directory(tmp / "other");
  fs::create_directory_symlink(root, tmp / "link");
  // An existing folder that is not the open vault reports a changed vault, while a missing one
  // fails earlier, when its path is looked up.
  EXPECT_EQ(asset((tmp / "other").string()).error_text(), kVaultChanged);
  EXPECT_EQ(preserve("a.docx", docx(), (tmp / "other").string()).error_text(), kVaultChanged);
  EXPECT_EQ(preserve("a.docx", docx(), (tmp / "gone").string()).error_text(), "No such file or directory");
  // The refusals come before any folder is created in the vault.
  EXPECT_FALSE(fs::exists(root / ".quillo/assets"));
  EXPECT_FALSE(fs::exists(root / kImportsFolder));

  // The link has a different path but leads to the open vault, so the comparison is between
  // resolved folders, not path text.
  EXPECT_TRUE(asset((tmp / "link").string()).ok());
  EXPECT_TRUE(preserve("a.docx", docx(), (tmp / "link").string()).ok());
}

TEST_F(WordCommands, ImportWordAssetStoresOnlyPngPictures) {
  const fs::path root = open_vault();
  auto asset = [&](std::string_view bytes, const std::string& mime) {
    return h.dispatch("import_word_asset", {{"bytes", byte_array(bytes)}, {"mime", mime}});
  };
  const std::string png = images_test::png(4, 4, 80);
  // The type must equal "image/png" exactly: another case, an added parameter or an empty string
  // is refused although the bytes are a real PNG.
  for (const char* mime : {"image/jpeg", "IMAGE/PNG", "image/png; charset=binary", ""}) {
    EXPECT_EQ(asset(png, mime).error_text(), kPngOnly) << mime;
  }
  // The declared type alone is not enough, since the bytes are checked as well.
  EXPECT_EQ(asset("\xFF\xD8\xFF\xE0 a JPEG of some length to pass the size check....", "image/png").error_text(),
            "that file is not a PNG image");

  auto r = asset(png, "image/png");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string path = r.value();
  // The stored name is generated, with 36 hex digits and hyphens, and the reply is a path relative
  // to the vault root.
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(\.quillo/assets/generated-[0-9a-f-]{36}\.png)"))) << path;
  EXPECT_EQ(read_file(root / path), png);
}

}  // namespace

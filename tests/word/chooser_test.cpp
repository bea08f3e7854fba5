// The document chooser through the dispatcher, with fake dialogs: the vault folder
// found for a chosen file, New's new files, and Open of Word and unreadable files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/documents/document_chooser.h"
#include "tests/support/files.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "tests/word/fake_dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_test::read_file;

// Each test picks the fake user's answer through choose(), sends choose_document through the
// dispatcher and then checks three things: the reply, the request recorded in dialogs->shown, and
// the files on disk. The fixture and the app share one FakeDialogs object, so a choice set by the
// test is what the next dialog answers. The members are destroyed in reverse order, so h goes
// while dialogs and tmp still exist.
class Chooser : public ::testing::Test {
 protected:
  Chooser() { h.set_dialogs(dialogs); }

  quillo_test::Result choose(bool create, std::optional<fs::path> choice) {
    // Must be set before the dispatch, because the fake answers inside show() with whatever choice
    // holds at that moment.
    dialogs->choice = std::move(choice);
    return h.dispatch("choose_document", {{"create", create}});
  }

  // With both subfolders present the folder counts as a vault; without the journal the search is
  // expected to pass it by.
  void make_vault(const fs::path& folder, bool with_journal = true) {
    fs::create_directories(folder / ".quillo/state");
    if (with_journal) fs::create_directories(folder / ".quillo/journal");
  }

  quillo_test::TempDir tmp;
  std::shared_ptr<word_test::FakeDialogs> dialogs = std::make_shared<word_test::FakeDialogs>();
  quillo_test::Headless h;
};

TEST_F(Chooser, OpenFindsTheNearestVaultUpFromTheFile) {
  make_vault(tmp / "Notes");
  make_vault(tmp / "Half", false);  // no journal: not a vault
  make_vault(tmp / "Outer");
  make_vault(tmp / "Outer/inner");
  fs::create_directories(tmp / "Linked/.quillo/journal");
  fs::create_directories(tmp / "real-state");
  fs::create_directory_symlink(tmp / "real-state", tmp / "Linked/.quillo/state");  // links are followed

  struct Case {
    const char* file;
    const char* folder;
    const char* id;
  };
  // For Outer/inner/deep/x.md the search passes deep, which has no .quillo, and stops at inner
  // although Outer is a vault too, giving the id deep/x.md. For Half/ideas/idea.md no vault is
  // found, so the file's own folder is used and the id is the bare name.
  const Case cases[] = {
      {"Notes/ideas/idea.md", "Notes", "ideas/idea.md"},
      {"Notes/top.html", "Notes", "top.html"},
      {"Half/ideas/idea.md", "Half/ideas", "idea.md"},
      {"Outer/inner/deep/x.md", "Outer/inner", "deep/x.md"},
      {"Outer/y.md", "Outer", "y.md"},
      {"Linked/a/b.md", "Linked", "a/b.md"},
  };
  for (const auto& c : cases) {
    auto r = choose(false, tmp.write(c.file, "# Hello\n"));
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error_text();
    // Exactly these members: no "word" without a Word file.
    EXPECT_EQ(r.value(), (json{{"folder", (tmp / c.folder).string()}, {"id", c.id}})) << c.file;
  }
  // This refers into the vector, and a further choose() appends to it and may move its elements,
  // so the request is checked before the next call.
  const auto& request = dialogs->shown.back();
  EXPECT_EQ(request.kind, FileDialogRequest::Kind::Open);
  EXPECT_EQ(request.title, "Open document");
  EXPECT_EQ(request.filter_label, "Quillo documents");
  EXPECT_EQ(request.filter_extensions, (std::vector<std::string>{"md", "html", "docx"}));
  EXPECT_EQ(request.proposed_name, "");

  // A cancelled dialog gives a successful null reply, not an error.
  EXPECT_EQ(choose(false, std::nullopt).value(), nullptr);
  EXPECT_THROW(document_location("relative.md"), std::runtime_error);
}

TEST_F(Chooser, NewCreatesTheFileAndNeverReplacesOne) {
  // A fixed umask makes the mode check below independent of the caller's: 0666 without 022 is
  // 0644.
  quillo_test::UmaskGuard umask(022);
  const fs::path dir = tmp.path();

  // A name typed without an extension becomes Markdown, and the new file holds a single newline.
  auto r = choose(true, dir / "Untitled");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), (json{{"folder", dir.string()}, {"id", "Untitled.md"}}));
  EXPECT_EQ(read_file(dir / "Untitled.md"), "\n");
  EXPECT_EQ(quillo_test::mode_of(dir / "Untitled.md"), fs::perms(0644));
  const auto& request = dialogs->shown.back();
  EXPECT_EQ(request.kind, FileDialogRequest::Kind::Save);
  EXPECT_EQ(request.title, "New document");
  EXPECT_EQ(request.filter_extensions, (std::vector<std::string>{"md", "html"}));
  EXPECT_EQ(request.proposed_name, "Untitled.md");

  ASSERT_TRUE(choose(true, dir / "page.html").ok());
  EXPECT_EQ(read_file(dir / "page.html"), kNewHtmlDocument);
  EXPECT_EQ(kNewHtmlDocument.size(), 84u);

  // New matches extensions by exact case, so .MD is refused like .txt, and neither refusal leaves
  // a file behind.
  EXPECT_EQ(choose(true, dir / "notes.txt").error_text(), "invalid doc id: notes.txt");
  EXPECT_EQ(choose(true, dir / "NOTES.MD").error_text(), "invalid doc id: NOTES.MD");
  EXPECT_FALSE(fs::exists(dir / "notes.txt"));
  EXPECT_FALSE(fs::exists(dir / "NOTES.MD"));

  tmp.write("kept.md", "mine\n");
  EXPECT_EQ(choose(true, dir / "kept.md").error_text(),
            "Could not create document: File exists. Choose a new filename.");
  EXPECT_EQ(read_file(dir / "kept.md"), "mine\n");
}

TEST_F(Chooser, DialogsStartInTheOpenVaultOrElseTheHomeFolder) {
  const char* saved = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards saved serves only to
  // tell an unset HOME from an empty one.
  const std::string before = saved ? saved : "";
  fs::create_directories(tmp / "home");
  ::setenv("HOME", (tmp / "home").c_str(), 1);
  // Both kinds of dialog are shown before and after a vault is opened, giving entries 0 and 1 for
  // home and 2 and 3 for the vault. Cancelling keeps files from being created.
  choose(true, std::nullopt);
  choose(false, std::nullopt);
  ASSERT_TRUE(h.dispatch("open_vault", {{"path", (tmp / "Vault").string()}}).ok());
  choose(true, std::nullopt);
  choose(false, std::nullopt);
  if (saved) ::setenv("HOME", before.c_str(), 1);
  else ::unsetenv("HOME");

  ASSERT_EQ(dialogs->shown.size(), 4u);
  EXPECT_EQ(dialogs->shown[0].folder, tmp / "home");
  EXPECT_EQ(dialogs->shown[1].folder, tmp / "home");
  EXPECT_EQ(dialogs->shown[2].folder, fs::canonical(tmp / "Vault"));
  EXPECT_EQ(dialogs->shown[3].folder, fs::canonical(tmp / "Vault"));
}

TEST_F(Chooser, OpenHandsBackWordFilesAndRefusesUnreadableDocuments) {
  // The upper-case extension is accepted for Word files. Comparing the raw JSON text also pins the
  // member order and the empty folder and id.
  auto r = choose(false, tmp.write("Report.DOCX", std::string("PK\3\4!", 5)));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.reply.json_text, R"({"folder":"","id":"","word":{"name":"Report.DOCX","bytes":[80,75,3,4,33]}})");

  EXPECT_EQ(choose(false, tmp.write("fake.docx", "not a zip")).error_text(),
            "Choose a .docx Word document; legacy .doc files are not supported");
  // 0xE9 starts a three-byte UTF-8 sequence, but a newline follows it, so decoding must fail.
  EXPECT_EQ(choose(false, tmp.write("bad.md", "caf\xE9\n")).error_text(), "stream did not contain valid UTF-8");
  EXPECT_EQ(choose(false, tmp / "gone.md").error_text(), "No such file or directory");
  EXPECT_EQ(choose(false, tmp.write("notes.txt", "x")).error_text(), "invalid doc id: notes.txt");
}

}  // namespace

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/vault/vault.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::vault;
using quillo_test::mode_of;
using quillo_test::read_file;
using quillo_test::temp_files;
using quillo_test::UmaskGuard;
using quillo_test::TempDir;
using testing::ElementsAre;
using testing::Pair;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

std::vector<std::pair<std::string, std::string>> entries(const std::vector<DocMeta>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const DocMeta& m : list) out.emplace_back(m.id.str(), m.title);
  return out;
}

// Runs `f`, which must throw a VaultError, and returns that error.
template <class F>
VaultError error_of(F&& f) {
  try {
    f();
  } catch (const VaultError& e) {
    return e;
  }
  ADD_FAILURE() << "no VaultError";
  return VaultError::io(std::error_code());
}

// One vault with a bit of everything, beside a folder outside it.
class VaultTest : public testing::Test {
 protected:
  VaultTest() {
    fs::create_directory(root());
    fs::create_directory(outside());
    tmp_.write("outside/secret.md", "# Secret\n");
  }

  fs::path root() const { return tmp_ / "vault"; }
  fs::path outside() const { return tmp_ / "outside"; }
  fs::path put(const std::string& rel, const std::string& bytes) const { return tmp_.write("vault/" + rel, bytes); }
  Vault open() const { return Vault::open(root()); }

  void fill() const {
    put("alpha.md", "# Alpha\n");
    put("Zed.md", "# Zed\n");
    put(".hidden.md", "# Hidden top\n");
    put("notes/beta.html", "<title>Beta</title>");
    put("notes/deep/gamma.md", "no heading\n");
    put("bad-bytes.md", "# \xFF\xFE\n");
    put("readme.txt", "# not a document\n");
    put(".git/ignored.md", "# in a dot folder\n");
    put(".quillo/canvas/s/frame-1.md", "# frame\n");
    put("caf\xE9.md", "# latin-1 name\n");
    put("back\\slash.md", "# backslash name\n");
    put("odd\\dir/inner.md", "# inside a backslash folder\n");
    fs::create_symlink(root() / "alpha.md", root() / "linked.md");
    fs::create_directory_symlink(root() / "notes", root() / "linked-notes");
    fs::create_directory_symlink(outside(), root() / "out");
  }

  TempDir tmp_;
};

TEST_F(VaultTest, OpenResolvesTheRootAndRefusesNonFolders) {
  fs::create_directory_symlink(root(), tmp_ / "via-link");
  EXPECT_EQ(Vault::open(tmp_ / "via-link").root(), fs::canonical(root()));

  fs::path file = tmp_.write("plain.txt", "x");
  for (const fs::path& p : {tmp_ / "missing", file}) {
    VaultError e = error_of([&] { Vault::open(p); });
    EXPECT_EQ(e.kind(), VaultError::Kind::NotAVault);
    EXPECT_EQ(std::string(e.what()), "not a vault directory: " + p.string());
  }
}

TEST_F(VaultTest, EmptyVaultListsNothing) { EXPECT_TRUE(open().list().empty()); }

TEST_F(VaultTest, ListSkipsDotFoldersLinksAndNamesThatCannotBeIds) {
  fill();
  testing::internal::CaptureStderr();
  std::vector<DocMeta> list = open().list();
  std::string diag = testing::internal::GetCapturedStderr();

  EXPECT_THAT(entries(list), ElementsAre(Pair(".hidden.md", "Hidden top"), Pair("Zed.md", "Zed"),
                                         Pair("alpha.md", "Alpha"), Pair("bad-bytes.md", "bad-bytes"),
                                         Pair("notes/beta.html", "Beta"), Pair("notes/deep/gamma.md", "gamma")));
  // One line for each name left out: two files and one folder.
  EXPECT_EQ(std::count(diag.begin(), diag.end(), '\n'), 3) << diag;
  EXPECT_THAT(diag, testing::HasSubstr("quillo: left out of the document list"));
  EXPECT_THAT(diag, testing::HasSubstr("\"back\\slash.md\""));
  EXPECT_THAT(diag, testing::HasSubstr("\"odd\\dir/\""));
  EXPECT_THAT(diag, testing::HasSubstr("\"caf\xEF\xBF\xBD.md\""));
}

TEST_F(VaultTest, ListWithTextsReadsEachDocumentOnce) {
  fill();
  testing::internal::CaptureStderr();
  Vault vault = open();
  std::vector<DocMeta> list = vault.list();
  std::vector<ListedText> texts = vault.list_texts();
  testing::internal::GetCapturedStderr();

  std::vector<DocMeta> metas;
  for (const ListedText& t : texts) metas.push_back(t.meta);
  EXPECT_EQ(entries(metas), entries(list));
  for (const ListedText& t : texts) {
    if (t.meta.id.str() == "bad-bytes.md") {
      ASSERT_TRUE(t.error.has_value());
      EXPECT_EQ(t.error->kind(), VaultError::Kind::Io);
      EXPECT_STREQ(t.error->what(), "stream did not contain valid UTF-8");
      EXPECT_EQ(t.raw, "");
    } else {
      EXPECT_FALSE(t.error.has_value()) << t.meta.id.str();
      EXPECT_EQ(t.raw, vault.read(t.meta.id).raw);
    }
  }
}

TEST_F(VaultTest, ListFailsWhenAFolderCannotBeRead) {
  fs::create_directory(root() / "sub");
  Vault vault = open();
  fs::remove_all(root());
  EXPECT_EQ(error_of([&] { vault.list(); }).kind(), VaultError::Kind::Io);
}

TEST_F(VaultTest, ReadParsesAndReportsMissingAndBrokenFiles) {
  fill();
  put("dir.md/inner.txt", "x");
  Vault vault = open();

  Document doc = vault.read(DocId::make("notes/beta.html"));
  EXPECT_EQ(doc.raw, "<title>Beta</title>");
  EXPECT_EQ(doc.id.str(), "notes/beta.html");
  EXPECT_EQ(vault.read(DocId::make(".quillo/canvas/s/frame-1.md")).raw, "# frame\n");
  EXPECT_EQ(vault.read(DocId::make("linked-notes/beta.html")).raw, "<title>Beta</title>");  // link inside

  for (const char* id : {"missing.md", "no/such/folder.md", "out/secret.md"}) {
    VaultError e = error_of([&] { vault.read(DocId::make(id)); });
    EXPECT_EQ(e.kind(), VaultError::Kind::NotFound) << id;
    EXPECT_EQ(std::string(e.what()), std::string("document not found: ") + id);
  }
  VaultError not_utf8 = error_of([&] { vault.read(DocId::make("bad-bytes.md")); });
  EXPECT_EQ(not_utf8.kind(), VaultError::Kind::Io);
  EXPECT_EQ(std::string(not_utf8.what()), "stream did not contain valid UTF-8");
  VaultError folder = error_of([&] { vault.read(DocId::make("dir.md")); });
  EXPECT_EQ(folder.kind(), VaultError::Kind::Io);
  EXPECT_EQ(std::string(folder.what()), std::error_code(EISDIR, std::system_category()).message());
}

TEST_F(VaultTest, WriteIsAtomicOwnerOnlyAndReadsBack) {
  UmaskGuard umask(022);
  put("old.md", "old text");
  fs::permissions(root() / "old.md", fs::perms(0644));
  Vault vault = open();

  Document written = vault.write(DocId::make("new/folder/doc.md"), "---\nk: v\n---\nBody\n");
  EXPECT_EQ(written.front_matter, (quillo_core::util::json{{"k", "v"}}));
  EXPECT_EQ(written.body, "Body\n");
  Document read = vault.read(DocId::make("new/folder/doc.md"));
  EXPECT_EQ(read.raw, written.raw);
  EXPECT_EQ(read.hash, written.hash);
  EXPECT_EQ(read.front_matter, written.front_matter);
  EXPECT_EQ(mode_of(root() / "new/folder/doc.md"), kOwnerOnly);
  EXPECT_EQ(mode_of(root() / "new/folder"), fs::perms(0755));

  vault.write(DocId::make("old.md"), "new text");
  EXPECT_EQ(read_file(root() / "old.md"), "new text");
  EXPECT_EQ(mode_of(root() / "old.md"), kOwnerOnly);

  vault.write(DocId::make(".quillo/canvas/s/frame-2.md"), "# frame\n");
  EXPECT_EQ(read_file(root() / ".quillo/canvas/s/frame-2.md"), "# frame\n");
  EXPECT_EQ(temp_files(root()), 0);
}

TEST_F(VaultTest, WriteFailuresAreIoAndLeaveNothingBehind) {
  put("alpha.md", "# Alpha\n");
  put("dir.md/inner.txt", "x");
  Vault vault = open();
  // A folder in place of the document; a file in place of a folder.
  for (const char* id : {"dir.md", "alpha.md/child.md"}) {
    VaultError e = error_of([&] { vault.write(DocId::make(id), "text"); });
    EXPECT_EQ(e.kind(), VaultError::Kind::Io) << id;
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_EQ(read_file(root() / "alpha.md"), "# Alpha\n");
  EXPECT_EQ(temp_files(root()), 0);
}

TEST_F(VaultTest, WriteDoesNotEscapeThroughLinkedFolders) {
  fs::create_directory_symlink(outside(), root() / "out");
  fs::create_directory_symlink(outside() / "not-yet", root() / "dangling");
  fs::create_directory(root() / "sub");
  fs::create_directory_symlink(root() / "sub", root() / "inner");
  Vault vault = open();

  for (const char* id : {"out/secret.md", "out/new/deeper.md"}) {
    VaultError e = error_of([&] { vault.write(DocId::make(id), "overwritten"); });
    EXPECT_EQ(e.kind(), VaultError::Kind::InvalidDocId) << id;
    EXPECT_EQ(std::string(e.what()), std::string("invalid doc id: ") + id);
  }
  EXPECT_EQ(error_of([&] { vault.write(DocId::make("dangling/x.md"), "x"); }).kind(), VaultError::Kind::Io);
  EXPECT_EQ(read_file(outside() / "secret.md"), "# Secret\n");
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_FALSE(fs::exists(outside() / "not-yet"));

  // A link that stays inside the vault is fine.
  vault.write(DocId::make("inner/x.md"), "inside");
  EXPECT_EQ(read_file(root() / "sub/x.md"), "inside");
}

TEST_F(VaultTest, CreateNamesFromTheTitle) {
  UmaskGuard umask(022);
  Vault vault = open();
  struct Case {
    std::string title;
    std::string id;
  };
  const Case cases[] = {
      {"Hello, World!", "hello-world.md"},
      {"Hello, World!", "hello-world-2.md"},
      {"hello world", "hello-world-3.md"},
      {"?! ...", "untitled.md"},
      {"", "untitled-2.md"},
      {"  a-b--c  ", "a-b-c.md"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x9C\xD0\xB8\xD1\x80",  // Привет Мир
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82-\xD0\xBC\xD0\xB8\xD1\x80.md"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.md"},  // ΟΔΟΣ
      {"v2.0/beta", "v2-0-beta.md"},
  };
  for (const Case& c : cases) {
    DocId id = vault.create(c.title);
    EXPECT_EQ(id.str(), c.id) << c.title;
    EXPECT_EQ(read_file(root() / c.id), "# " + c.title + "\n");
    EXPECT_EQ(mode_of(root() / c.id), kOwnerOnly);
  }
}

TEST_F(VaultTest, CreateNeverReplacesWhatIsThere) {
  put("taken.md/inner.txt", "a folder with the name");
  put("kept.md", "theirs");
  // A dangling link looks free to the name check; the no-replace rename still refuses it.
  fs::create_symlink(outside() / "nowhere.md", root() / "dangling.md");
  Vault vault = open();

  EXPECT_EQ(vault.create("Taken").str(), "taken-2.md");
  EXPECT_EQ(vault.create("Kept").str(), "kept-2.md");
  EXPECT_EQ(vault.create("Dangling").str(), "dangling-2.md");
  EXPECT_EQ(read_file(root() / "kept.md"), "theirs");
  EXPECT_TRUE(fs::is_symlink(root() / "dangling.md"));
  EXPECT_FALSE(fs::exists(outside() / "nowhere.md"));
  EXPECT_EQ(temp_files(root()), 0);
}

}  // namespace

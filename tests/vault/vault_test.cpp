/*
 * Runs Vault against real files in a temporary folder and judges it by what is left on disk as
 * well as by what it returns. The fixture makes the vault folder and a neighbour outside it; tests
 * plant raw bytes, links, modes and times directly, then open a vault and list, read, write,
 * create or refresh. Failures go through a helper that hands back the thrown error, so its kind
 * and text can be compared. Order matters in the refresh tests: the vault must first have read the
 * documents, since refresh reports differences from what it remembers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/journal/journal.h"
#include "core/state/state.h"
#include "core/util/sha256.h"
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


// Reduces a listing to id and title pairs in the order given, so that ElementsAre checks the
// sorting of the list together with its content.
std::vector<std::pair<std::string, std::string>> entries(const std::vector<DocMeta>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const DocMeta& m : list) out.emplace_back(m.id.str(), m.title);
  return out;
}

// Runs `f`, which must throw a VaultError, and returns that error.
template <class F>
VaultError error_of(F&& f) {
  // Only VaultError is caught; an exception of another type leaves the helper and fails the test
  // by itself.
  try {
    f();
  } catch (const VaultError& e) {
    return e;
  }
  // ADD_FAILURE records the failure but does not return, so a placeholder error is still needed
  // for the caller's checks to run on.
  ADD_FAILURE() << "no VaultError";
  return VaultError::io(std::error_code());
}

// One vault with a bit of everything, beside a folder outside it.
class VaultTest : public testing::Test {
 protected:
  // The outside folder is a sibling of the vault, not a child, so a file that turns up there can
  // only have been reached by leaving the vault, in these tests through a link.
  VaultTest() {
    fs::create_directory(root());
    fs::create_directory(outside());
    tmp_.write("outside/secret.md", "# Secret\n");
  }

  fs::path root() const { return tmp_ / "vault"; }
  fs::path outside() const { return tmp_ / "outside"; }
  // Writes behind the vault's back, with bytes taken as they are, so tests can plant text and
  // names that the vault itself would refuse.
  fs::path put(const std::string& rel, const std::string& bytes) const { return tmp_.write("vault/" + rel, bytes); }
  // Each call gives a new Vault that remembers nothing from an earlier one; a test about refresh
  // must hold on to one object.
  Vault open() const { return Vault::open(root()); }

  // Mixes documents that are listed with three sorts that are not: names that cannot be ids, which
  // are reported, and dot folders and links, which are passed over without a line.
  void fill() const {
    put("alpha.md", "# Alpha\n");
    put("Zed.md", "# Zed\n");
    put(".hidden.md", "# Hidden top\n");
    put("notes/beta.html", "<title>Beta</title>");
    put("notes/deep/gamma.md", "no heading\n");
    // The bytes FF and FE never occur in valid UTF-8. The name is fine, so the document is still
    // listed, but reading its text fails.
    put("bad-bytes.md", "# \xFF\xFE\n");
    put("readme.txt", "# not a document\n");
    put(".git/ignored.md", "# in a dot folder\n");
    put(".quillo/canvas/s/frame-1.md", "# frame\n");
    // E9 opens a three-byte sequence in UTF-8 and a full stop cannot continue it, so this name is
    // not valid text. The file system must accept arbitrary bytes in names for this to work.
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
  // The expected side is made canonical too, because the temporary folder's own path may run
  // through a link.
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
  // Capture starts before the vault is opened and ends before the checks, so the diagnostics
  // counted below come from opening and listing alone.
  testing::internal::CaptureStderr();
  std::vector<DocMeta> list = open().list();
  std::string diag = testing::internal::GetCapturedStderr();

  // The order is by byte: a full stop (2E) comes before Z (5A), and Z before a (61), hence Zed.md
  // ahead of alpha.md. The title is the heading or the title element; with neither, or with
  // unreadable text, it is the file name without its extension, as for gamma and bad-bytes.
  EXPECT_THAT(entries(list), ElementsAre(Pair(".hidden.md", "Hidden top"), Pair("Zed.md", "Zed"),
                                         Pair("alpha.md", "Alpha"), Pair("bad-bytes.md", "bad-bytes"),
                                         Pair("notes/beta.html", "Beta"), Pair("notes/deep/gamma.md", "gamma")));
  // One line for each name left out: two files and one folder.
  EXPECT_EQ(std::count(diag.begin(), diag.end(), '\n'), 3) << diag;
  EXPECT_THAT(diag, testing::HasSubstr("quillo: left out of the document list"));
  EXPECT_THAT(diag, testing::HasSubstr("\"back\\slash.md\""));
  // The folder is named once, with a closing slash, and the document inside it gets no line of its
  // own; that is why the count above is three and not four.
  EXPECT_THAT(diag, testing::HasSubstr("\"odd\\dir/\""));
  // EF BF BD is U+FFFD, the replacement character, standing in for the lone E9 so that the
  // diagnostic itself is valid UTF-8.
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
  // Both calls must agree on ids, titles and order, also for the document whose text could not be
  // read.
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

TEST_F(VaultTest, ReadParsesAndReportsMissingAndBrokenFiles) {
  fill();
  // A folder that bears a document's name, to tell "there but unreadable" (Io) from "not there"
  // (NotFound).
  put("dir.md/inner.txt", "x");
  Vault vault = open();

  Document doc = vault.read(DocId::make("notes/beta.html"));
  EXPECT_EQ(doc.raw, "<title>Beta</title>");
  EXPECT_EQ(doc.id.str(), "notes/beta.html");
  // Listing skips dot folders, but a document in this one can still be read by its id.
  EXPECT_EQ(vault.read(DocId::make(".quillo/canvas/s/frame-1.md")).raw, "# frame\n");

  // Nothing is read through a symbolic link, whether it leads out of the vault or not.
  for (const char* id : {"missing.md", "no/such/folder.md", "out/secret.md", "linked.md", "linked-notes/beta.html"}) {
    VaultError e = error_of([&] { vault.read(DocId::make(id)); });
    EXPECT_EQ(e.kind(), VaultError::Kind::NotFound) << id;
    EXPECT_EQ(std::string(e.what()), std::string("document not found: ") + id);
  }
  VaultError not_utf8 = error_of([&] { vault.read(DocId::make("bad-bytes.md")); });
  EXPECT_EQ(not_utf8.kind(), VaultError::Kind::Io);
  EXPECT_EQ(std::string(not_utf8.what()), "stream did not contain valid UTF-8");
  VaultError folder = error_of([&] { vault.read(DocId::make("dir.md")); });
  EXPECT_EQ(folder.kind(), VaultError::Kind::Io);
  // The expected wording is taken from the system category, so the check does not depend on how
  // the platform phrases it.
  EXPECT_EQ(std::string(folder.what()), std::error_code(EISDIR, std::system_category()).message());
}

TEST_F(VaultTest, WriteIsAtomicAndReadsBack) {
  // The modes checked below follow from this umask: 0666 less 022 is 0644 for the file, and 0777
  // less 022 is 0755 for the new folder.
  UmaskGuard umask(022);
  put("old.md", "old text");
  fs::permissions(root() / "old.md", fs::perms(0644));
  Vault vault = open();

  Document written = vault.write(DocId::make("new/folder/doc.md"), "---\nk: v\n---\nBody\n");
  EXPECT_EQ(written.front_matter, (quillo_core::util::json{{"k", "v"}}));
  EXPECT_EQ(written.body, "Body\n");
  Document read = vault.read(DocId::make("new/folder/doc.md"));
  // Compares the document returned by the write with one read back from disk, so the two ways of
  // building a Document cannot drift apart.
  EXPECT_EQ(read.raw, written.raw);
  EXPECT_EQ(read.hash, written.hash);
  EXPECT_EQ(read.front_matter, written.front_matter);
  EXPECT_EQ(mode_of(root() / "new/folder/doc.md"), fs::perms(0644));
  EXPECT_EQ(mode_of(root() / "new/folder"), fs::perms(0755));

  vault.write(DocId::make("old.md"), "new text");
  EXPECT_EQ(read_file(root() / "old.md"), "new text");

  vault.write(DocId::make(".quillo/canvas/s/frame-2.md"), "# frame\n");
  EXPECT_EQ(read_file(root() / ".quillo/canvas/s/frame-2.md"), "# frame\n");
  EXPECT_EQ(temp_files(root()), 0);
}

// A save keeps every mode bit of the note, set-id bits included, whatever the umask; a
// new note is an ordinary file of the writer's (0666 less the umask), not a private one.
TEST_F(VaultTest, SavesKeepTheModeAndNewDocumentsFollowTheUmask) {
  UmaskGuard umask(027);
  Vault vault = open();
  // Under umask 027 a file made anew would get 0640, so 0664 shows that the group write bit is put
  // back. 0444 shows that a read-only note can still be saved, and the last two carry the
  // set-group-id and set-user-id bits.
  for (fs::perms mode : {fs::perms(0644), fs::perms(0664), fs::perms(0600), fs::perms(0444), fs::perms(02664),
                         fs::perms(04750)}) {
    put("kept.md", "before");
    fs::permissions(root() / "kept.md", mode);
    vault.write(DocId::make("kept.md"), "after");
    EXPECT_EQ(mode_of(root() / "kept.md"), mode) << static_cast<int>(mode);
    // The hash is that of the text the write above left, so the save is not a conflict and goes
    // through; the read below proves that it did.
    vault.write_if(DocId::make("kept.md"), "again", quillo_core::util::sha256_hex("after"));
    EXPECT_EQ(read_file(root() / "kept.md"), "again");
    EXPECT_EQ(mode_of(root() / "kept.md"), mode) << static_cast<int>(mode);
    // The next round starts from a new file; one left at 0444 could not be opened for writing by
    // an ordinary user.
    fs::remove(root() / "kept.md");
  }
  vault.write(DocId::make("fresh.md"), "new");
  EXPECT_EQ(mode_of(root() / "fresh.md"), fs::perms(0640));
  // A created document must get the same mode as one first written: 0666 less 027 is 0640.
  EXPECT_EQ(mode_of(root() / vault.create("Created").str()), fs::perms(0640));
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

// A text longer than any document the vault lists or reads is not written either
// (every write goes through the same check); the file there stays as it was.
TEST_F(VaultTest, WriteRefusesATextLargerThanADocument) {
  put("alpha.md", "# Alpha\n");
  Vault vault = open();
  // One byte over the limit, so a check that is off by one would let it through.
  std::string big(kMaxDocumentBytes + 1, 'x');
  VaultError e = error_of([&] { vault.write(DocId::make("alpha.md"), std::move(big)); });
  EXPECT_EQ(e.kind(), VaultError::Kind::Io);
  EXPECT_EQ(std::string(e.what()), "document too large (over 256 MiB): alpha.md");
  EXPECT_EQ(read_file(root() / "alpha.md"), "# Alpha\n");
  EXPECT_EQ(temp_files(root()), 0);
}

TEST_F(VaultTest, WriteNeverGoesThroughALink) {
  put("alpha.md", "# Alpha\n");
  fs::create_directory_symlink(outside(), root() / "out");
  // The target does not exist, so if the write made missing folders through the link, not-yet
  // would appear outside.
  fs::create_directory_symlink(outside() / "not-yet", root() / "dangling");
  fs::create_directory(root() / "sub");
  // This link stays within the vault and is refused all the same: the rule is about links, not
  // about where they lead.
  fs::create_directory_symlink(root() / "sub", root() / "inner");
  fs::create_symlink(outside() / "secret.md", root() / "link.md");
  fs::create_symlink(root() / "alpha.md", root() / "inner-link.md");
  Vault vault = open();

  for (const char* id : {"out/secret.md", "out/new/deeper.md", "dangling/x.md", "inner/x.md", "link.md", "inner-link.md"}) {
    VaultError e = error_of([&] { vault.write(DocId::make(id), "overwritten"); });
    EXPECT_EQ(e.kind(), VaultError::Kind::InvalidDocId) << id;
    EXPECT_EQ(std::string(e.what()), std::string("invalid doc id: ") + id);
  }
  EXPECT_EQ(read_file(outside() / "secret.md"), "# Secret\n");
  EXPECT_EQ(read_file(root() / "alpha.md"), "# Alpha\n");
  // A rename onto link.md would replace the link and leave secret.md untouched, so the text check
  // above cannot notice it; this one does.
  EXPECT_TRUE(fs::is_symlink(root() / "link.md"));
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_FALSE(fs::exists(outside() / "not-yet"));
  EXPECT_FALSE(fs::exists(root() / "sub/x.md"));
}

TEST_F(VaultTest, PrivateFoldersAreNotWrittenAsDocuments) {
  Vault vault = open();
  for (const char* id : {".quillo/journal/x.md", ".quillo/state/a.md", ".quillo/refs/k/x.md", ".quillo/x.md"}) {
    VaultError e = error_of([&] { vault.write(DocId::make(id), "text"); });
    EXPECT_EQ(e.kind(), VaultError::Kind::InvalidDocId) << id;
    // The refusal must come before anything is created, not after a file has been put in place.
    EXPECT_FALSE(fs::exists(root() / id)) << id;
  }
  // The folders of documents the front end keeps there are written as usual.
  vault.write(DocId::make(".quillo/canvas/s/frame-2.md"), "# frame\n");
  vault.write(DocId::make(".quillo/websites/page.html"), "<title>x</title>");
  EXPECT_EQ(read_file(root() / ".quillo/websites/page.html"), "<title>x</title>");
}

// A document that cannot be listed is left out with one line naming it; the rest is
// listed all the same.
TEST_F(VaultTest, HostileEntriesAreLeftOutAndTheRestListed) {
  put("good.md", "# Good\n");
  put("sub/also.md", "# Also\n");
  // Opening a fifo for reading normally blocks until a writer appears, so a listing that simply
  // opened each name would hang here.
  ASSERT_EQ(::mkfifo((root() / "fifo.md").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (root() / "sock.md").string();
  // sun_path is a fixed array. The strict comparison leaves room for the closing zero, which the
  // copy below includes; a long temporary path stops the test here instead of overrunning the
  // array.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Making a device node usually needs privileges, so failure is accepted and the expectations
  // below adapt to it.
  const bool device = ::mknod((root() / "zero.md").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  {
    std::ofstream big(root() / "huge.md");
    big << "# Huge\n";
  }
  fs::resize_file(root() / "huge.md", kMaxDocumentBytes + 1);  // sparse: no real bytes
  // The hex escape ends at the n, which is not a hex digit, so the name holds the byte 01 followed
  // by "name.md".
  put("ctl\x01name.md", "# control\n");

  testing::internal::CaptureStderr();
  std::vector<DocMeta> list = open().list();
  std::string diag = testing::internal::GetCapturedStderr();
  ::close(sock);

  EXPECT_THAT(entries(list), ElementsAre(Pair("good.md", "Good"), Pair("sub/also.md", "Also")));
  // For the last name only the end is checked, which leaves open how the control byte is shown.
  for (const char* name : {"\"fifo.md\"", "\"sock.md\"", "\"huge.md\"", "name.md\""}) {
    EXPECT_THAT(diag, testing::HasSubstr(name));
  }
  if (device) {
    EXPECT_THAT(diag, testing::HasSubstr("\"zero.md\""));
  }
  // Four names are left out in any case: the fifo, the socket, the oversized file and the control
  // name. The device makes five when it could be created.
  EXPECT_EQ(std::count(diag.begin(), diag.end(), '\n'), device ? 5 : 4) << diag;

  // Reading one of them by its id is a clear error, never a stall.
  Vault vault = open();
  EXPECT_STREQ(error_of([&] { vault.read(DocId::make("fifo.md")); }).what(), "not a regular file: fifo.md");
  EXPECT_THAT(error_of([&] { vault.read(DocId::make("huge.md")); }).what(), testing::HasSubstr("document too large"));
}

TEST_F(VaultTest, ListingFailsOnlyForTheRootAndNamesIt) {
  Vault vault = open();
  // The folder goes after the vault is open, so the failure comes from listing and not from
  // opening.
  fs::remove_all(root());
  VaultError e = error_of([&] { vault.list(); });
  EXPECT_EQ(e.kind(), VaultError::Kind::Io);
  EXPECT_THAT(e.what(), testing::HasSubstr(root().string()));
}

// Temporary files of atomic writes that a killed process left behind.
TEST_F(VaultTest, OpenRemovesStaleTemporaryFiles) {
  // Access and modification time, both far in the past, so that age cannot be what spares a file
  // below.
  const timespec old_times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  auto old_file = [&](const std::string& rel) {
    // The times are set after the write, because writing would bring the modification time back to
    // now.
    fs::path p = put(rel, "partial");
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), old_times, 0), 0);
    return p;
  };
  // The names swept are ".tmp" and six letters or digits, in the root, in ordinary folders and in
  // the journal and state folders.
  std::vector<fs::path> stale = {old_file(".tmpAbC123"), old_file("notes/.tmpzzzzzz"),
                                 old_file(".quillo/journal/.tmp000000"), old_file(".quillo/state/canvas/.tmpQQQQQQ")};
  // Each of these misses one condition: the first is recent, the second has eight characters after
  // ".tmp", the third lies in .git, the fourth lacks the leading dot, and the last is a document.
  std::vector<fs::path> kept = {put(".tmpNew123", "being written now"), old_file(".tmpToolong1"),
                                old_file(".git/.tmpAbC123"), old_file("notes/tmpAbC123"), old_file("keep.md")};
  open();
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(VaultTest, RefreshRereadsOnlyWhatChanged) {
  put("same.md", "# Same\n");
  put("edited.md", "# Before\n");
  put("touched.md", "# Touched\n");
  put("gone.md", "# Gone\n");
  put("spoiled.md", "# Fine\n");
  Vault vault = open();
  vault.list_texts();

  // The new text also differs in length, so the change shows even if both writes fall within one
  // tick of the file clock.
  put("edited.md", "# After, longer\n");
  const timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "touched.md").c_str(), later, 0), 0);  // same text, new time
  fs::remove(root() / "gone.md");
  put("new/added.md", "# Added\n");
  // The text stops being valid UTF-8. Below, the document counts as removed, since it has no text
  // to offer, yet stays in the list under its file name.
  put("spoiled.md", "# \xFF\n");

  Refresh r = vault.refresh();
  EXPECT_THAT(entries(r.listed), ElementsAre(Pair("edited.md", "After, longer"), Pair("new/added.md", "Added"),
                                             Pair("same.md", "Same"), Pair("spoiled.md", "spoiled"),
                                             Pair("touched.md", "Touched")));
  std::vector<std::string> changed;
  for (const Document& d : r.changed) changed.push_back(d.id.str() + "=" + d.raw);
  // touched.md is absent although its time moved: with the text still remembered, an equal text is
  // not reported as a change.
  EXPECT_THAT(changed, testing::UnorderedElementsAre("edited.md=# After, longer\n", "new/added.md=# Added\n"));
  std::vector<std::string> removed;
  for (const DocId& id : r.removed) removed.push_back(id.str());
  EXPECT_THAT(removed, ElementsAre("gone.md", "spoiled.md"));

  // Nothing changed since: nothing to redo.
  Refresh again = vault.refresh();
  EXPECT_TRUE(again.changed.empty());
  EXPECT_TRUE(again.removed.empty());
  EXPECT_EQ(entries(again.listed), entries(r.listed));

  // Remembered by stamps only, a changed stamp counts as a change.
  vault.remember_stamps();
  put("same.md", "# Same again\n");
  Refresh stamps = vault.refresh();
  // Asserted, not expected, because the next line indexes the first element.
  ASSERT_EQ(stamps.changed.size(), 1u);
  EXPECT_EQ(stamps.changed[0].id.str(), "same.md");
}

// Listing again only the folders the watch marked gives what listing every folder
// gives, for each kind of change a folder can see.
TEST_F(VaultTest, RefreshOfMarkedFoldersMatchesAFullRefresh) {
  put("top.md", "# Top\n");
  put("a/one.md", "# One\n");
  put("b/gone.md", "# Gone\n");
  put("b/stays.md", "# Stays\n");
  put("c/x.md", "# X\n");
  put("c/deeper/y.md", "# Y\n");
  put("g/old.md", "# Old\n");
  put("h/spoil.md", "# Fine\n");
  put("k/quiet.md", "# Quiet\n");
  Vault full = open();
  Vault marked = open();
  // Both vaults must read everything before the edits. A refresh updates what its vault remembers,
  // so one vault could not serve for both kinds.
  full.list_texts();
  marked.list_texts();

  put("top.md", "# Top, edited\n");
  put("a/one.md", "# One, edited\n");
  put("a/new.md", "# New\n");
  fs::remove(root() / "b/gone.md");
  fs::remove_all(root() / "c");
  put("d/e/f.md", "# F\n");
  // Moved away rather than deleted, so the old folder still exists and the new g is certainly a
  // different one under the same name.
  fs::rename(root() / "g", tmp_ / "g-away");  // another folder of the same name takes its place
  put("g/other.md", "# Other\n");
  put("h/spoil.md", "# \xFF\n");
  // As the watch marks them: the folders whose entries changed, and every folder that appeared.
  FolderChanges changes{false, {"", "a/", "b/", "d/", "d/e/", "g/", "h/", "unknown/"}};

  // "c/" is not among the marks: its loss has to be noticed from the root's entry "", and must
  // take c/deeper with it. "unknown/" names no folder at all and must do no harm.
  Refresh expected = full.refresh();
  Refresh got = marked.refresh(&changes);
  // Takes lists of documents and lists of bare ids; the branch is chosen at compile time because a
  // DocId is not read through an id field. Sorting makes the comparison independent of the order
  // of reporting.
  auto ids = [](const auto& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) {
      if constexpr (std::is_same_v<std::decay_t<decltype(d)>, DocId>) out.push_back(d.str());
      else out.push_back(d.id.str());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(entries(got.listed), entries(expected.listed));
  // A third vault, opened afresh, guards against both refreshes being wrong in the same way.
  EXPECT_EQ(entries(got.listed), entries(open().list()));
  EXPECT_THAT(ids(got.changed), ElementsAre("a/new.md", "a/one.md", "d/e/f.md", "g/other.md", "top.md"));
  EXPECT_EQ(ids(got.changed), ids(expected.changed));
  EXPECT_THAT(ids(got.removed), ElementsAre("b/gone.md", "c/deeper/y.md", "c/x.md", "g/old.md", "h/spoil.md"));
  EXPECT_EQ(ids(got.removed), ids(expected.removed));

  // A folder not marked keeps what was remembered of it; nothing marked, nothing redone.
  put("k/quiet.md", "# Quiet, edited unseen\n");
  FolderChanges none{false, {}};
  Refresh quiet = marked.refresh(&none);
  EXPECT_TRUE(quiet.changed.empty());
  EXPECT_TRUE(quiet.removed.empty());
  // The list still shows the old title "Quiet", as the edit lies in a folder that was not marked;
  // it comes to light below once "k/" is.
  EXPECT_EQ(entries(quiet.listed), entries(got.listed));
  FolderChanges k{false, {"k/"}};
  Refresh seen = marked.refresh(&k);
  EXPECT_THAT(ids(seen.changed), ElementsAre("k/quiet.md"));
}

TEST_F(VaultTest, FoldersOfTheJournalAndStateMustBeRealFolders) {
  fs::create_directory_symlink(outside(), root() / ".quillo");
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto open_store : {+[](const fs::path& r) { quillo_core::journal::Journal::open(r); },
                          +[](const fs::path& r) { quillo_core::state::StateStore::open(r); }}) {
    try {
      open_store(root());
      ADD_FAILURE() << "opened through a link";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr("in the vault is not a plain folder"));
    }
  }
  // The refusal must come before any folder is made, or the stores would already have written
  // through the link.
  EXPECT_FALSE(fs::exists(outside() / "journal"));
  EXPECT_FALSE(fs::exists(outside() / "state"));
}

TEST_F(VaultTest, CreateNamesFromTheTitle) {
  UmaskGuard umask(022);
  Vault vault = open();
  struct Case {
    std::string title;
    std::string id;
  };
  // The cases share one vault and run in order, so earlier files push later ones to -2 and -3.
  // Letters are lowered, a run of other characters becomes one hyphen, and hyphens at the ends go:
  // "  a-b--c  " gives a-b-c, while "?! ..." leaves nothing and falls back to untitled. In the
  // Greek title the last sigma becomes the word-final form, CF 82.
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
    // The heading keeps the title exactly as given, spaces and punctuation included; only the file
    // name is simplified.
    EXPECT_EQ(read_file(root() / c.id), "# " + c.title + "\n");
    EXPECT_EQ(mode_of(root() / c.id), fs::perms(0644));
  }
}

TEST_F(VaultTest, CreateNeverReplacesWhatIsThere) {
  put("taken.md/inner.txt", "a folder with the name");
  put("kept.md", "theirs");
  // A dangling link looks free to the name check; the no-replace rename still refuses it.
  fs::create_symlink(outside() / "nowhere.md", root() / "dangling.md");
  Vault vault = open();

  // A folder occupies the name just as a file does, so the number moves on to 2.
  EXPECT_EQ(vault.create("Taken").str(), "taken-2.md");
  EXPECT_EQ(vault.create("Kept").str(), "kept-2.md");
  EXPECT_EQ(vault.create("Dangling").str(), "dangling-2.md");
  EXPECT_EQ(read_file(root() / "kept.md"), "theirs");
  EXPECT_TRUE(fs::is_symlink(root() / "dangling.md"));
  // Creating through the dangling link would have made this file outside the vault.
  EXPECT_FALSE(fs::exists(outside() / "nowhere.md"));
  EXPECT_EQ(temp_files(root()), 0);
}

}  // namespace

/*
 * Exercises the checks and file access that delivery relies on: id form, path splitting, opening
 * folders level by level, size-limited reads and document hashes. The plain cases call the
 * functions on literal text, while the fixture cases build a real temporary vault and pass its
 * canonical root to directory, safe_file and document_hash. Many failures go through error_of, so
 * those cases compare the exact error and not merely the fact of failing. A second temporary
 * folder lies outside the vault and serves as the target of links that have to be refused.
 */
#include "core/publishing/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::publishing;
using quillo_core::util::json;
using quillo_test::mode_of;
using quillo_test::TempDir;
using quillo_test::UmaskGuard;

// The error of a failed delivery result, or a test failure when it succeeded.
template <class T>
PublishingError error_of(const Delivery<T>& result) {
  // This check records a failure and carries on, so after an unexpected success the error field is
  // still returned and the caller's comparison runs too.
  EXPECT_FALSE(result) << "expected a delivery error";
  return result.error;
}

TEST(DeliveryIds, ResourceIdForm) {
  // The length bound lies between 128 characters, accepted, and 129, refused. The last entry gives
  // its length explicitly, because a plain literal would stop at the NUL and leave "a", which is a
  // valid id.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {std::string(128, 'a'), true},
      {"Az09_-", true},
      {std::string(129, 'a'), false},
      {"", false},
      {".", false},
      {"a.b", false},
      {"caf\xc3\xa9", false},
      {"a b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_id(c.text), c.valid);
    auto checked = id(c.text);
    EXPECT_EQ(static_cast<bool>(checked), c.valid);
    if (!checked) {
      EXPECT_EQ(checked.error, failure(kInvalidResourceId));
    }
  }
}

TEST(DeliveryIds, ResourceTakesAStringMember) {
  json request = {{"site_id", "site_1"}, {"draft_id", 7}, {"bad", "a/b"}};
  auto site = resource(request, "site_id");
  ASSERT_TRUE(site);
  EXPECT_EQ(*site, "site_1");
  // An absent member, a number and a request that is no object at all are answered alike. Only a
  // string gets as far as the form check, which is why "a/b" gives the other error.
  EXPECT_EQ(error_of(resource(request, "missing")), failure(kMissingResourceId));
  EXPECT_EQ(error_of(resource(request, "draft_id")), failure(kMissingResourceId));
  EXPECT_EQ(error_of(resource(json(nullptr), "site_id")), failure(kMissingResourceId));
  EXPECT_EQ(error_of(resource(request, "bad")), failure(kInvalidResourceId));
}

TEST(DeliveryPaths, NormalParts) {
  // A leading, trailing or doubled slash produces an empty part, and that is refused like a part
  // made of just one or two dots. Backslashes and NUL bytes are refused wherever they stand, as
  // these samples show in the middle of a name.
  const std::vector<std::string> refused = {
      "",      "./a.png", "a//b.png", "a/../b.png", "/a.png", "a\\b.png", "a/", "..", std::string("a\0b", 3),
      std::string(4097, 'a'),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of(normal_parts(path)), failure(kChooseRegularFile));
  }
  // Dots matter only when they make up the entire part, so "..a" and "b.." pass. A path of 4096
  // bytes is accepted and one of 4097 is not. None of these files exists: the split looks at the
  // text alone.
  const struct {
    std::string path;
    std::vector<std::string> parts;
  } accepted[] = {
      {"images/a.png", {"images", "a.png"}},
      {".hidden/..a/b..", {".hidden", "..a", "b.."}},
      {std::string(4096, 'a'), {std::string(4096, 'a')}},
  };
  for (const auto& c : accepted) {
    auto parts = normal_parts(c.path);
    ASSERT_TRUE(parts) << c.path;
    EXPECT_EQ(*parts, c.parts);
  }
}

TEST(DeliveryPaths, CstringRefusesANul) {
  // A C string ends at its first NUL, so these three bytes would name just "a" in a system call.
  // The conversion has to fail instead of shortening the name.
  EXPECT_EQ(error_of(cstring(std::string("a\0b", 3))), failure(kLocalStateUnsafe));
  auto plain = cstring("state");
  ASSERT_TRUE(plain);
  EXPECT_STREQ(plain->c_str(), "state");
}

TEST(DeliveryPaths, DigestIsLowerCaseSha256) {
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A vault folder with its canonical root, as delivery code receives it.
class DeliveryVault : public ::testing::Test {
 protected:
  // Links in the temporary path are resolved first, since directory refuses a root that is itself
  // a link.
  fs::path root() const { return fs::canonical(dir_.path()); }
  fs::path write(std::string_view rel, std::string_view bytes) const { return dir_.write(rel, bytes); }
  // A file of `size` zero bytes that takes no disk space.
  void sparse(std::string_view rel, off_t size) const {
    fs::path p = write(rel, "");
    // A fatal assertion needs a function returning void, and on failure it leaves only this
    // helper, not the calling test.
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
  }

  TempDir dir_;
  TempDir elsewhere_;
};

const std::vector<std::string> kStateFolders = {".quillo", "state", "publishing"};

TEST_F(DeliveryVault, DirectoryCreatesMissingLevelsPrivatelyAndKeepsExistingOnes) {
  // Under a mask of 022 a folder requested with mode 0777 would end up as 0755, so the checks for
  // 0700 below can tell private creation from the default.
  UmaskGuard umask(022);
  fs::create_directory(root() / ".quillo");
  fs::permissions(root() / ".quillo", fs::perms(0755));
  auto folder = directory(root(), kStateFolders, true);
  ASSERT_TRUE(folder);
  EXPECT_GE(folder->get(), 0);
  EXPECT_EQ(mode_of(root() / ".quillo"), fs::perms(0755));
  EXPECT_EQ(mode_of(root() / ".quillo/state"), fs::perms(0700));
  EXPECT_EQ(mode_of(root() / ".quillo/state/publishing"), fs::perms(0700));

  // The handle is the last folder: a name opened through it lands there.
  write(".quillo/state/publishing/probe", "x");
  struct stat st {};
  EXPECT_EQ(::fstatat(folder->get(), "probe", &st, 0), 0);

  // With creation switched off, the levels made above must still open. An empty list of names is
  // valid as well and succeeds on the root alone.
  EXPECT_TRUE(directory(root(), kStateFolders, false));
  EXPECT_TRUE(directory(root(), {}, false));
}

TEST_F(DeliveryVault, DirectoryRefusesLinksAndCreatesNothingBehindThem) {
  for (const std::string& linked : {std::string(".quillo"), std::string(".quillo/state")}) {
    SCOPED_TRACE(linked);
    // Removing the tree deletes the previous round's link without following it. In the second
    // round the parent is then made as a real folder, so that the link sits one level deeper.
    fs::remove_all(root() / ".quillo");
    fs::create_directories((root() / linked).parent_path());
    fs::create_symlink(elsewhere_.path(), root() / linked);
    EXPECT_EQ(error_of(directory(root(), kStateFolders, true)), failure(kLocalStateUnsafe));
    // Creation is switched on, so following the link would have left a folder in here. An empty
    // target shows that the refusal came first.
    EXPECT_TRUE(fs::is_empty(elsewhere_.path()));
  }
  // A linked root, a missing level without creating, a file in a folder's place and
  // names that are not one plain folder.
  fs::remove_all(root() / ".quillo");
  fs::create_symlink(root(), elsewhere_ / "vault");
  EXPECT_FALSE(directory(elsewhere_ / "vault", {}, false));
  EXPECT_FALSE(directory(root(), kStateFolders, false));
  EXPECT_FALSE(fs::exists(root() / ".quillo"));
  write("plain", "");
  EXPECT_FALSE(directory(root(), {"plain"}, true));
  for (const std::string& name : {std::string(".."), std::string("."), std::string(), std::string("a/b")}) {
    // The create flag is on, so these names are refused for their form and not because a level is
    // missing. For "a/b" the check after the loop also rules out a half-made "a".
    EXPECT_FALSE(directory(root(), {name}, true)) << name;
  }
  EXPECT_FALSE(fs::exists(root() / "a"));
}

TEST_F(DeliveryVault, SafeFileReadsOnlyRegularFilesUnderTheLimit) {
  write("images/a.png", "12345");
  ASSERT_EQ(::mkfifo((root() / "images/pipe.png").c_str(), 0600), 0);
  fs::create_symlink("a.png", root() / "images/link.png");
  fs::create_directory(root() / "images/folder.png");
  fs::create_symlink(root() / "images", root() / "linked");

  // The limit is inclusive: five bytes pass with a limit of 5, and the first case below refuses
  // the same file with a limit of 4.
  auto bytes = safe_file(root(), "images/a.png", 5);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "12345");

  // The position of a link decides the error: as the last part it counts as a missing file, as a
  // folder on the way it counts as unsafe local state. The path with two dots gives the error that
  // normal_parts has for such text, although it would resolve to an existing file.
  const struct {
    const char* path;
    std::size_t limit;
    ErrorText error;
  } cases[] = {
      {"images/a.png", 4, kFileNotRegularOrTooLarge},
      {"images/pipe.png", 5, kFileNotRegularOrTooLarge},  // at once, never waiting for a writer
      {"images/folder.png", 5, kFileNotRegularOrTooLarge},
      {"images/missing.png", 5, kFileMissing},
      {"images/link.png", 5, kFileMissing},
      {"linked/a.png", 5, kLocalStateUnsafe},
      {"missing/a.png", 5, kLocalStateUnsafe},
      {"images/../images/a.png", 5, kChooseRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(safe_file(root(), c.path, c.limit)), failure(c.error));
  }
}

TEST_F(DeliveryVault, DocumentHashReadsTheSavedDocumentUpToSixteenMebibytes) {
  // 16777216 is 16 * 1024 * 1024, the largest size accepted; the second file is one byte longer.
  sparse("notes/full.md", 16777216);
  sparse("notes/over.md", 16777217);
  fs::create_directory(elsewhere_ / "docs");
  write("notes/small.md", "abc");
  // The outside copy has valid content and a valid name, so the linked folder is the only reason
  // left to refuse it.
  fs::copy_file(root() / "notes/small.md", elsewhere_ / "docs/outside.md");
  fs::create_symlink(elsewhere_ / "docs", root() / "linked");

  auto full = document_hash(root(), "notes/full.md");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, "080acf35a507ac9849cfcba47dc2ad83e01b75663a516279c8b9d243b719643e");
  auto small = document_hash(root(), "notes/small.md");
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, digest("abc"));

  // The text file is never created, yet its error is not kFileMissing: the name is refused for its
  // form. A path with two dots gives kLocalStateUnsafe here, whereas safe_file answers it with
  // kChooseRegularFile.
  const struct {
    const char* id;
    ErrorText error;
  } cases[] = {
      {"notes/over.md", kFileNotRegularOrTooLarge},
      {"notes/missing.md", kFileMissing},
      {"linked/outside.md", kLocalStateUnsafe},
      {"notes/../notes/small.md", kLocalStateUnsafe},
      {"notes/small.txt", kLocalStateUnsafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(error_of(document_hash(root(), c.id)), failure(c.error));
  }
}

}  // namespace

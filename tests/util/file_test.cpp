/*
 * Exercises the file helpers, each test in its own temporary folder: writes that go through a
 * temporary file and a rename, plain creation of new files, bounded reads, and lookups where a
 * missing entry is an answer rather than an error. Failures come back as values with a system code
 * and, for the writes and the regular-file reads, the step that failed. After a refused write the
 * tests look at the folder again to see what was kept. The umask is pinned wherever permission
 * bits are compared.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/util/file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::util;
using quillo_test::mode_of;
using quillo_test::TempDir;
using quillo_test::temp_files;
using quillo_test::UmaskGuard;

TEST(AtomicWrite, CreatesAndReplacesOwnerOnly) {
  TempDir dir;
  UmaskGuard umask(022);
  fs::path target = dir / "value.txt";
  ASSERT_TRUE(atomic_write(target, "first"));
  EXPECT_EQ(quillo_test::read_file(target), "first");
  EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);

  // Widened so that the second write shows where the mode comes from: the new file brings its own
  // 0600 and does not take over the 0644 of the one it replaces.
  fs::permissions(target, fs::perms(0644));
  AtomicWriteOptions synced;
  synced.sync = true;
  // The length is passed because of the zero byte; a plain literal would end at "sec".
  ASSERT_TRUE(atomic_write(target, std::string("sec\0nd", 6), synced));
  EXPECT_EQ(quillo_test::read_file(target), std::string("sec\0nd", 6));
  EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(temp_files(dir.path()), 0);
}

TEST(AtomicWrite, NoReplaceKeepsTheExistingFile) {
  TempDir dir;
  fs::path target = dir.write("taken.md", "theirs");
  AtomicWriteOptions options;
  options.no_replace = true;
  auto written = atomic_write(target, "mine", options);
  ASSERT_FALSE(written);
  // The refusal comes at the rename, when the temporary file is already written, so the write has
  // to remove it again.
  EXPECT_EQ(written.error.step, AtomicWriteError::Step::Rename);
  EXPECT_EQ(written.error.code, std::errc::file_exists);
  EXPECT_EQ(written.error.message(), std::error_code(EEXIST, std::system_category()).message());
  EXPECT_EQ(quillo_test::read_file(target), "theirs");
  EXPECT_EQ(temp_files(dir.path()), 0);

  // A dangling symbolic link counts as taken too: it is never replaced.
  fs::create_symlink(dir / "nowhere", dir / "link.md");
  ASSERT_FALSE(atomic_write(dir / "link.md", "mine", options));
  // exists() would follow the link and report its missing target, so the link itself is tested.
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));

  ASSERT_TRUE(atomic_write(dir / "free.md", "mine", options));
  EXPECT_EQ(quillo_test::read_file(dir / "free.md"), "mine");
}

TEST(AtomicWrite, FailuresLeaveNoTemporaryFile) {
  TempDir dir;
  // Renaming a file over a non-empty folder fails at the rename.
  dir.write("folder/inside.txt", "x");
  auto written = atomic_write(dir / "folder", "data");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error.step, AtomicWriteError::Step::Rename);
  EXPECT_EQ(written.error.message(), written.error.code.message());
  EXPECT_EQ(temp_files(dir.path()), 0);

  // A missing folder fails at the temporary file, whose path the text names.
  written = atomic_write(dir / "missing" / "x.md", "data");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error.step, AtomicWriteError::Step::CreateTemp);
  std::string text = written.error.message();
  // The random part of the name cannot be known, so the text is compared up to it, and after that
  // only by length and closing quote.
  std::string expected_start = written.error.code.message() + " at path \"" + (dir / "missing" / ".tmp").string();
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << text;
  EXPECT_EQ(text.size(), expected_start.size() + 7) << text;  // six random characters and the quote
  EXPECT_EQ(text.back(), '"');
}

TEST(AtomicWrite, NoFollowRefusesALinkedFolder) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  AtomicWriteOptions options;
  options.no_follow = true;
  auto written = atomic_write(dir / "linked" / "x.bin", "data", options);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error.code, std::errc::too_many_symbolic_link_levels);
  // Nothing may have reached the real folder through the link before the refusal.
  EXPECT_FALSE(fs::exists(dir / "real" / "x.bin"));
  EXPECT_TRUE(atomic_write(dir / "linked" / "x.bin", "data"));  // followed without the flag
  EXPECT_TRUE(fs::exists(dir / "real" / "x.bin"));
}

TEST(AtomicWrite, ANamedTemporaryFileIsNeverRedrawn) {
  TempDir dir;
  UmaskGuard umask(022);
  AtomicWriteOptions options;
  options.temp_name = ".export.tmp";
  // A mode given here is still cut by the umask: 0666 without 022 is 0644.
  options.mode = 0666;
  ASSERT_TRUE(atomic_write(dir / "out.bin", "data", options));
  EXPECT_EQ(mode_of(dir / "out.bin"), fs::perms(0644));

  // Taken: the write fails rather than drawing another name, and the file stays.
  dir.write(".export.tmp", "someone's");
  auto written = atomic_write(dir / "out.bin", "new", options);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error.step, AtomicWriteError::Step::CreateTemp);
  EXPECT_EQ(written.error.code, std::errc::file_exists);
  // The file under the temporary name belongs to someone else, so the failed write must not clean
  // it up as its own.
  EXPECT_EQ(quillo_test::read_file(dir / ".export.tmp"), "someone's");
  EXPECT_EQ(quillo_test::read_file(dir / "out.bin"), "data");
}

TEST(WriteNewFile, CreatesOnlyANewFile) {
  TempDir dir;
  UmaskGuard umask(022);
  ASSERT_TRUE(write_new_file(dir / "new.md", "\n"));
  EXPECT_EQ(quillo_test::read_file(dir / "new.md"), "\n");
  // Group and others can read this file, unlike one from atomic_write with its default options.
  EXPECT_EQ(mode_of(dir / "new.md"), fs::perms(0644));

  auto written = write_new_file(dir / "new.md", "again");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error.step, NewFileError::Step::Create);
  EXPECT_EQ(written.error.code, std::errc::file_exists);
  EXPECT_EQ(quillo_test::read_file(dir / "new.md"), "\n");
  fs::create_symlink(dir / "nowhere", dir / "link.md");
  EXPECT_FALSE(write_new_file(dir / "link.md", "x"));
  // Opening through the dangling link would have created its target, so the target must still be
  // missing.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(ReadFile, ReadsBytesAndReportsErrors) {
  TempDir dir;
  std::string out = "stale";
  // read_file returns an error code, so false means success. The old content of out is replaced,
  // not appended to.
  ASSERT_FALSE(read_file(dir.write("a.bin", std::string("x\0y", 3)), out));
  EXPECT_EQ(out, std::string("x\0y", 3));
  // This limit cuts the data without an error: three bytes with a limit of 2 give the first two.
  // The RegularFile limit refuses a longer file instead.
  ASSERT_FALSE(read_file(dir / "a.bin", out, 2));  // at most the limit
  EXPECT_EQ(out, std::string("x\0", 2));
  EXPECT_EQ(read_file(dir / "missing", out), std::errc::no_such_file_or_directory);
  fs::create_directory(dir / "sub");
  EXPECT_EQ(read_file(dir / "sub", out), std::errc::is_a_directory);
  // A named pipe without a writer reads as empty rather than blocking.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_FALSE(read_file(dir / "pipe", out));
  EXPECT_EQ(out, "");
}

TEST(ReadRegularFileAt, ReportsTheStepThatRefused) {
  using Step = RegularReadError::Step;
  TempDir dir;
  dir.write("five.txt", "12345");
  fs::create_directory(dir / "sub");
  fs::create_symlink("five.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The names below are looked up relative to this descriptor, not to the working directory.
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  struct stat status {};
  // The limit is inclusive: five bytes pass with a limit of 5, and the first case below is refused
  // with 4.
  auto read = read_file_at(folder, "five.txt", RegularFile{5}, &status);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "12345");
  // The status of the file read, as a separate look at it gives.
  struct stat looked {};
  ASSERT_EQ(::stat((dir / "five.txt").c_str(), &looked), 0);
  EXPECT_EQ(status.st_ino, looked.st_ino);
  EXPECT_EQ(status.st_size, 5);
  struct Case {
    const char* name;
    size_t limit;
    Step step;
    // An empty code marks a refusal decided by looking at the file, with no system error to
    // compare.
    std::errc code;
  };
  const Case cases[] = {
      {"five.txt", 4, Step::TooLarge, std::errc{}},
      {"missing", 5, Step::Open, std::errc::no_such_file_or_directory},
      {"link.txt", 5, Step::Open, std::errc::too_many_symbolic_link_levels},
      {"sub", 5, Step::NotRegular, std::errc{}},
      {"pipe", 5, Step::NotRegular, std::errc{}},  // at once, never waiting for a writer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = read_file_at(folder, c.name, RegularFile{c.limit});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error.step, c.step);
    if (c.code != std::errc{}) {
      EXPECT_EQ(failed.error.code, c.code);
    }
  }
  ::close(folder);
}

TEST(ReadLookedAt, RefusesAFileSwappedInAfterTheLook) {
  using Step = RegularReadError::Step;
  TempDir dir;
  const fs::path file = dir.write("a.txt", "first");
  auto seen = entry_status(file);
  // Two levels: the outer value says the look worked, the inner one that there is an entry.
  ASSERT_TRUE(seen && *seen);
  auto read = read_looked_at(file, **seen, RegularFile{16});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "first");
  // Another file renamed into its place, of the same size and kind: refused all the same.
  fs::rename(dir.write("b.txt", "other"), file);
  auto swapped = read_looked_at(file, **seen, RegularFile{16});
  ASSERT_FALSE(swapped);
  // A swapped file is reported under the same step as a folder or a pipe, although it is a regular
  // file, and without a system code.
  EXPECT_EQ(swapped.error.step, Step::NotRegular);
  EXPECT_FALSE(swapped.error.code);
}

TEST(Entries, MissingIsNoneOrDoneAndOtherFailuresAreErrors) {
  TempDir dir;
  const fs::path file = dir.write("a.txt", "x");
  fs::create_symlink("a.txt", dir / "link");
  fs::create_directory(dir / "sub");

  auto missing = entry_status(dir / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto link = entry_status(dir / "link");  // the link itself, not the file
  ASSERT_TRUE(link && *link);
  EXPECT_TRUE(S_ISLNK((*link)->st_mode));
  // A path below a regular file is an error, not a missing entry, so a caller cannot take it for a
  // free name.
  auto below_file = entry_status(file / "x");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error, std::errc::not_a_directory);

  // These calls return an error code, so EXPECT_FALSE means they succeeded. A folder that already
  // exists is an error for make_folder.
  EXPECT_EQ(make_folder(dir / "sub"), std::errc::file_exists);
  EXPECT_FALSE(remove_file(dir / "missing"));  // already gone counts as removed
  // Even an empty folder is refused and stays.
  EXPECT_EQ(remove_file(dir / "sub"), std::errc::is_a_directory);
  EXPECT_TRUE(fs::exists(dir / "sub"));

  UniqueFd folder;
  EXPECT_FALSE(open_folder_at(AT_FDCWD, (dir / "sub").c_str(), folder));
  EXPECT_GE(folder.get(), 0);
  // The descriptor variable is used again after a success; only the returned code tells whether
  // the open worked.
  EXPECT_EQ(open_folder_at(AT_FDCWD, file.c_str(), folder), std::errc::not_a_directory);
  fs::create_directory_symlink("sub", dir / "sub-link");
  EXPECT_TRUE(open_folder_at(AT_FDCWD, (dir / "sub-link").c_str(), folder));  // never through a link
}

}  // namespace

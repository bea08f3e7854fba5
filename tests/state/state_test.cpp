/*
 * Checks a store that keeps each value in a file of its own, with the key as the path below
 * .quillo/state. The fixture opens a store over a fresh folder; the tests write and read through
 * it and then look at the files themselves for exact bytes, permissions and leftover temporary
 * files. Failures are caught as StateError through one helper and compared by kind, code or
 * message. A refused key gives InvalidKey before the disk is touched, and the file system's errors
 * and bad text give Io.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/state/state.h"
#include "core/util/utf8.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::state::StateError;
using quillo_core::state::StateStore;
using quillo_test::mode_of;
using quillo_test::read_file;
using quillo_test::temp_files;
using quillo_test::TempDir;

// Runs `f`, which must throw a StateError, and returns that error.
template <class F>
StateError error_of(F&& f) {
  // value() needs an error to be there, so a call that does not throw fails the test here.
  return quillo_test::error_of<StateError>(std::forward<F>(f)).value();
}

class StateTest : public testing::Test {
 protected:
  StateTest() : store_(StateStore::open(tmp_.path())) {}
  fs::path folder() const { return tmp_ / ".quillo/state"; }

  // Must stay above store_, which is opened on this folder's path while the members are being
  // built.
  TempDir tmp_;
  StateStore store_;
};

TEST_F(StateTest, KeyCheck) {
  struct Case {
    std::string key;
    bool valid;
  };
  // A valid key is one or more parts joined by single slashes, each made of lower-case letters,
  // digits and hyphens. Since a dot is refused anywhere, no key can climb out of the folder with
  // "..".
  const Case cases[] = {
      {"-", true},
      {"7", true},
      {"layout", true},
      {"canvas/0f3a-b9/layout", true},
      {"canvas/notes/frame-12-chat", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"/", false},
      {"Canvas/layout", false},
      {"a.b", false},
      {".", false},
      {"..", false},
      {"a/../b", false},
      {"a_b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {"a\\b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.valid) {
      EXPECT_EQ(store_.path_for(c.key), folder() / c.key);
      continue;
    }
    // The plus turns each lambda into a plain function pointer; without it the three would have
    // different types and could not share one list.
    for (auto op : {+[](const StateStore& s, const std::string& k) { s.path_for(k); },
                    +[](const StateStore& s, const std::string& k) { s.read(k); },
                    +[](const StateStore& s, const std::string& k) { s.write(k, "v"); }}) {
      StateError e = error_of([&] { op(store_, c.key); });
      EXPECT_EQ(e.kind(), StateError::Kind::InvalidKey);
      EXPECT_EQ(e.what(), "invalid state key: " + c.key);
      EXPECT_EQ(e.key(), c.key);
    }
  }
  EXPECT_TRUE(fs::is_empty(folder()));  // refused keys touch nothing
}

TEST_F(StateTest, EmptyAndMissingValues) {
  EXPECT_EQ(store_.read("canvas/abc/layout"), std::nullopt);
  store_.write("canvas/abc/layout", "");
  // An empty value is stored and differs from a missing one, which reads as nullopt.
  EXPECT_EQ(store_.read("canvas/abc/layout"), std::optional<std::string>(""));
  EXPECT_EQ(store_.read("canvas/abc/other"), std::nullopt);
}

TEST_F(StateTest, ValuesRoundTripByteForByte) {
  // The last value passes its length, 3 + 1 + 6 = 10, because a plain literal would end at the
  // NUL.
  const std::string values[] = {
      R"({"documentId":"notes.md","frames":[{"n":1}]})",
      "line one\nline two\r\n\t\"quoted\" \\ back\x01\x7f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      std::string("nul\0inside", 10),
  };
  const StateStore other = StateStore::open(tmp_.path());  // a second store over the same folder
  // Every round writes the same key, so a shorter value must replace a longer one completely.
  for (const std::string& value : values) {
    store_.write("document-context/0a1b/brand-loom", value);
    EXPECT_EQ(read_file(folder() / "document-context/0a1b/brand-loom"), value);  // nothing added
    EXPECT_EQ(other.read("document-context/0a1b/brand-loom"), value);
  }
  EXPECT_EQ(mode_of(folder() / "document-context/0a1b/brand-loom"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(temp_files(folder()), 0);
}

TEST_F(StateTest, KeysThatArePrefixesOfOtherKeysFolders) {
  // Makes canvas/abc a folder, so that key can no longer hold a value.
  store_.write("canvas/abc/layout", "inner");

  StateError read_folder = error_of([&] { store_.read("canvas/abc"); });
  EXPECT_EQ(read_folder.kind(), StateError::Kind::Io);
  EXPECT_EQ(read_folder.code().value(), EISDIR);
  EXPECT_EQ(read_folder.what(), std::error_code(EISDIR, std::system_category()).message());

  StateError write_folder = error_of([&] { store_.write("canvas/abc", "outer"); });
  EXPECT_EQ(write_folder.kind(), StateError::Kind::Io);
  EXPECT_EQ(write_folder.what(), std::error_code(EISDIR, std::system_category()).message());  // the rename

  // Here the parent is a file, so no folder can be made for the new key.
  StateError below_file = error_of([&] { store_.write("canvas/abc/layout/more", "deeper"); });
  EXPECT_EQ(below_file.kind(), StateError::Kind::Io);

  // The failed writes leave the earlier value and no temporary file.
  EXPECT_EQ(store_.read("canvas/abc/layout"), "inner");
  EXPECT_EQ(temp_files(folder()), 0);
}

TEST_F(StateTest, FileSystemLimitsAndBadBytes) {
  // The key check sets no limit on length. It is the file system that refuses a name of 5000
  // bytes, so path_for succeeds while write and read fail.
  const std::string long_key(5000, 'k');
  EXPECT_EQ(store_.path_for(long_key), folder() / long_key);
  EXPECT_EQ(error_of([&] { store_.write(long_key, "v"); }).code().value(), ENAMETOOLONG);
  EXPECT_EQ(error_of([&] { store_.read(long_key); }).code().value(), ENAMETOOLONG);

  // Written past the store. In UTF-8 the byte E9 opens a three-byte character, and nothing follows
  // it.
  tmp_.write(".quillo/state/latin", "caf\xE9");
  StateError bad = error_of([&] { store_.read("latin"); });
  EXPECT_EQ(bad.kind(), StateError::Kind::Io);
  EXPECT_EQ(bad.what(), std::string(quillo_core::util::kNotUtf8Text));

  // A value that could not be read back never replaces a good one.
  store_.write("kept", "good");
  EXPECT_EQ(error_of([&] { store_.write("kept", "caf\xE9"); }).what(), std::string(quillo_core::util::kNotUtf8Text));
  EXPECT_EQ(store_.read("kept"), "good");
  EXPECT_EQ(temp_files(folder()), 0);
}

TEST(StateOpen, CreatesTheFolderOrFails) {
  TempDir tmp;
  // Neither new nor vault exists yet; open makes the whole chain.
  StateStore::open(tmp / "new/vault");
  EXPECT_TRUE(fs::is_directory(tmp / "new/vault/.quillo/state"));
  StateStore::open(tmp / "new/vault");  // an existing folder is fine

  // With .quillo a file, the state folder below it cannot be created.
  tmp.write("other/.quillo", "a file in the way");
  StateError e = error_of([&] { StateStore::open(tmp / "other"); });
  EXPECT_EQ(e.kind(), StateError::Kind::Io);
}

}  // namespace

/*
 * Exercises a journal that keeps unsaved document text on disk, one JSON file per document under
 * `.quillo/journal`. Most tests share a fixture that opens a journal in its own temporary
 * directory; they record text, then check it both through recover() and as raw file bytes.
 * Failures are provoked with invalid UTF-8, with directories or files placed where the journal
 * needs a path, and by deleting its folder. The last test builds entries in memory and checks only
 * the decision whether an entry still holds unsaved text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/journal/journal.h"
#include "core/util/sha256.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::journal::Entry;
using quillo_core::journal::Journal;
using quillo_core::journal::JournalError;
using quillo_core::vault::DocId;
using quillo_test::error_of;
using quillo_test::mode_of;
using quillo_test::read_file;
using quillo_test::temp_files;
using quillo_test::TempDir;
using testing::Pair;
using testing::UnorderedElementsAre;
using namespace std::string_literals;

// Leaves out the base, so a match on the result says nothing about it. The order is whatever
// recover() gave, which is why callers match without regard to order.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : entries) out.emplace_back(e.doc_id.str(), e.buffer);
  return out;
}

class JournalTest : public testing::Test {
 protected:
  JournalTest() : journal_(Journal::open(tmp_.path())) {}
  fs::path folder() const { return tmp_ / ".quillo/journal"; }

  // Must stay declared before `journal_`: members are initialised in declaration order, and the
  // constructor opens the journal on this directory's path.
  TempDir tmp_;
  Journal journal_;
};

TEST_F(JournalTest, RecordWritesOneCompactEntryPerDocument) {
  const DocId id = DocId::make("drafts/plan.md");
  const fs::path path = journal_.entry_path(id);
  EXPECT_EQ(path, folder() / (quillo_core::util::sha256_hex("drafts/plan.md") + ".json"));
  // 64 hex digits of SHA-256 plus the 5 characters of ".json" make 69, however long the document
  // id is.
  EXPECT_EQ(path.filename().native().size(), 69u);

  journal_.record(id, "first");
  journal_.record(id, "second \"draft\"\n");
  EXPECT_EQ(read_file(path), R"({"doc_id":"drafts/plan.md","buffer":"second \"draft\"\n"})");
  EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);
  // Two records of the same id leave one file: the second replaced the first, and no temporary
  // file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  // A document that does not exist is journaled like any other.
  journal_.record(DocId::make("missing/never-saved.md"), "");
  // An empty buffer is still an entry, distinct from having none.
  EXPECT_THAT(pairs(journal_.recover()), UnorderedElementsAre(Pair("drafts/plan.md", "second \"draft\"\n"),
                                                              Pair("missing/never-saved.md", "")));
}

TEST_F(JournalTest, BuffersRoundTripUnchanged) {
  // The third string needs its `s` suffix: without it the text would end at the embedded NUL and
  // the rest would go untested.
  const std::string buffers[] = {
      "",
      "\"quotes\" and \\backslashes\\ and a slash /",
      "control \x01\x08\t\n\x0c\r\x1f\x7f and nul \0 end"s,
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 line separator",
      "---\ntitle: x\n---\n\n# Heading\r\n",
  };
  const DocId id = DocId::make("notes/caf\xC3\xA9 one.md");
  for (const std::string& buffer : buffers) {
    journal_.record(id, buffer);
    std::vector<Entry> got = journal_.recover();
    // Each round records under the same id, so the previous buffer must be gone. Stops the test
    // here because got[0] would be out of range on an empty result.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].doc_id, id);
    EXPECT_EQ(got[0].buffer, buffer);
  }

  // Standard escaping: short forms where JSON has them, \u00XX for other control
  // characters, everything else (non-ASCII included) as it is.
  const DocId plan = DocId::make("drafts/plan.md");
  journal_.record(plan, "\x01\b\t\n\f\r\x1f\x7f/\xC3\xA9");
  // 0x7f and the slash stay raw, since JSON requires escapes only for the quote, the backslash and
  // characters below 0x20.
  EXPECT_EQ(read_file(journal_.entry_path(plan)),
            "{\"doc_id\":\"drafts/plan.md\",\"buffer\":\"\\u0001\\b\\t\\n\\f\\r\\u001f\x7f/\xC3\xA9\"}");
}

TEST_F(JournalTest, RecoverSkipsUnreadableEntriesAndKeepsThem) {
  const fs::path fixture = fs::path(QUILLO_SOURCE_DIR) / "tests/journal/recovery";
  fs::copy(fixture, folder(), fs::copy_options::recursive);
  // Sorted because directory iteration has no specified order, and two listings are compared
  // below.
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  // Of these 13 files only two yield entries. The count stops the test if the fixture was not
  // copied whole.
  ASSERT_EQ(before.size(), 13u);

  EXPECT_THAT(pairs(journal_.recover()),
              UnorderedElementsAre(Pair("notes.md", "unsaved text\n"), Pair("drafts/plan.md", "second")));
  EXPECT_EQ(files(), before);  // recovery removes nothing
}

TEST_F(JournalTest, Clear) {
  const DocId id = DocId::make("notes.md");
  journal_.clear(id);  // no entry: no error
  journal_.record(id, "text");
  journal_.clear(id);
  EXPECT_FALSE(fs::exists(journal_.entry_path(id)));
  EXPECT_TRUE(journal_.recover().empty());

  // The inner directory makes the one at the entry's path non-empty, so a plain remove cannot
  // delete it and clear() must report the failure.
  fs::create_directories(journal_.entry_path(id) / "in-the-way");
  EXPECT_EQ(error_of<JournalError>([&] { journal_.clear(id); }).value().kind(), JournalError::Kind::Io);
}

TEST_F(JournalTest, FailuresLeaveTheEntryAsItWas) {
  const DocId id = DocId::make("notes.md");
  journal_.record(id, "kept");
  const std::string stored = read_file(journal_.entry_path(id));

  // 0xE9 opens a three-byte UTF-8 sequence that never continues, so the text cannot be written as
  // JSON and the earlier entry must survive.
  JournalError bad_text = error_of<JournalError>([&] { journal_.record(id, "caf\xE9"); }).value();
  EXPECT_EQ(bad_text.kind(), JournalError::Kind::Json);
  EXPECT_EQ(read_file(journal_.entry_path(id)), stored);

  // A folder at the entry's path makes the rename fail.
  const DocId other = DocId::make("other.md");
  fs::create_directories(journal_.entry_path(other) / "in-the-way");
  JournalError rename = error_of<JournalError>([&] { journal_.record(other, "text"); }).value();
  EXPECT_EQ(rename.kind(), JournalError::Kind::Io);
  // The failed rename must not leave its temporary file behind.
  EXPECT_EQ(temp_files(folder()), 0);
  EXPECT_EQ(read_file(journal_.entry_path(id)), stored);

  fs::remove_all(folder());
  JournalError gone = error_of<JournalError>([&] { journal_.record(id, "text"); }).value();
  EXPECT_EQ(gone.kind(), JournalError::Kind::Io);
  // record() does not recreate the folder, so it already fails at the temporary file, whose path
  // the message names.
  EXPECT_THAT(gone.what(), testing::HasSubstr(" at path \"" + folder().native() + "/.tmp"));
  // A missing folder is an error rather than an empty result, so it cannot pass for "nothing to
  // recover".
  EXPECT_EQ(error_of<JournalError>([&] { journal_.recover(); }).value().kind(), JournalError::Kind::Io);
}

TEST(JournalOpen, CreatesTheFolderOrFails) {
  TempDir tmp;
  Journal::open(tmp / "new/vault");
  EXPECT_TRUE(fs::is_directory(tmp / "new/vault/.quillo/journal"));
  // Opening a vault that already has its journal folder must succeed too.
  Journal::open(tmp / "new/vault");

  tmp.write("other/.quillo/journal", "a file in the way");
  EXPECT_EQ(error_of<JournalError>([&] { Journal::open(tmp / "other"); }).value().kind(), JournalError::Kind::Io);
}

}  // namespace

// An entry notes the hash its document's file had when it was written; an older
// entry without one is read as before.
TEST_F(JournalTest, EntriesKeepTheirBase) {
  const DocId id = DocId::make("notes.md");
  const std::string base = quillo_core::util::sha256_hex("saved\n");
  journal_.record(id, "unsaved", base);
  EXPECT_EQ(read_file(journal_.entry_path(id)), R"({"doc_id":"notes.md","buffer":"unsaved","base":")" + base + R"("})");
  // An empty base is stored and read back as "", which the map below keeps apart from an entry
  // with no base.
  journal_.record(DocId::make("new.md"), "first words", "");
  // Recovered although its file name is not a hash: the id comes from the contents.
  tmp_.write(".quillo/journal/old.json", R"({"doc_id":"old.md","buffer":"older"})");
  // A base that is not a string makes the whole entry unreadable, so "odd.md" is absent from the
  // expected map.
  tmp_.write(".quillo/journal/odd-base.json", R"({"doc_id":"odd.md","buffer":"x","base":1})");

  std::map<std::string, std::optional<std::string>> bases;
  for (const Entry& e : journal_.recover()) bases[e.doc_id.str()] = e.base;
  EXPECT_EQ(bases, (std::map<std::string, std::optional<std::string>>{
                       {"notes.md", base}, {"new.md", ""}, {"old.md", std::nullopt}}));
}

// Only text the file lacks is unsaved, whatever the entry's base: a file saved since
// still lacks it (whoever restores the entry decides between the two).
TEST(JournalHoldsUnsaved, ComparesTheFileWithTheEntry) {
  const auto hash = [](const char* text) { return quillo_core::util::sha256_hex(text); };
  struct Case {
    const char* what;
    std::optional<std::string> base;
    // A hash of the file's contents, not the contents themselves.
    std::string disk;  // "" when there is no file
    bool unsaved;
  };
  // The entry's text is "typed" in every row, so only the rows whose disk hash is that of "typed"
  // expect false. In the second row the disk matches neither the base nor the text, and the entry
  // still counts as unsaved.
  const Case cases[] = {
      {"the file as it was when journalled", hash("saved"), hash("saved"), true},
      {"the file saved after the entry", hash("saved"), hash("saved later"), true},
      {"the file holds the entry's text", hash("saved"), hash("typed"), false},
      {"a new file, journalled before its first save", "", "", true},
      {"the file removed after the entry", hash("saved"), "", true},
      {"an entry without a base, its text on file", std::nullopt, hash("typed"), false},
  };
  for (const Case& c : cases) {
    const Entry entry{DocId::make("notes.md"), "typed", c.base};
    EXPECT_EQ(quillo_core::journal::holds_unsaved(entry, c.disk), c.unsaved) << c.what;
  }
}

/*
 * Checks how proposed text replacements are stored, applied and rejected against a real vault in a
 * temporary directory. A proposal is made from a document's text, waits as pending, and is looked
 * for again in the text on disk when it is applied, so the tests change or remove the file between
 * the two steps. Applying, rejecting or finding the text stale ends a proposal, while a failed
 * read or write, or a save that comes in during the apply, leaves it pending for another try.
 * Errors are compared by their exact message and, where the cause matters, by their kind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/proposals/proposals.h"
#include "core/util/sha256.h"
#include "tests/support/errors.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::proposals;
using quillo_core::vault::DocId;
using quillo_core::vault::Vault;
using quillo_test::read_file;
using quillo_test::TempDir;

// Gives the message of the ProposeError that f throws, or an empty text when there is none, so
// comparing with a real message also demands the throw.
std::string error_text(const std::function<void()>& f) {
  auto e = quillo_test::error_of<ProposeError>(f);
  return e ? e->what() : "";
}

// Sorted, so that the tests do not depend on the order in which pending_for lists proposals.
std::vector<std::uint64_t> ids(const std::vector<Proposal>& proposals) {
  std::vector<std::uint64_t> out;
  for (const Proposal& p : proposals) out.push_back(p.id);
  std::sort(out.begin(), out.end());
  return out;
}

class ProposalTest : public testing::Test {
 protected:
  // The vault is opened in the body because its directory has to be created first.
  ProposalTest() {
    fs::create_directory(tmp_ / "vault");
    vault_.emplace(Vault::open(tmp_ / "vault"));
  }
  // Writes the file directly, past the vault, which is how the tests play a change made elsewhere.
  fs::path put(const std::string& rel, const std::string& raw) const { return tmp_.write("vault/" + rel, raw); }
  std::string on_disk(const std::string& rel) const { return read_file(tmp_ / "vault" / rel); }

  // Declared before vault_, so the directory outlives the vault that is open on it.
  TempDir tmp_;
  std::optional<Vault> vault_;
  // Only the identifier: the file does not exist until a test puts it there.
  const DocId doc_ = DocId::make("doc.md");
};

// Each case writes the document, proposes, perhaps changes the file, then applies or rejects and
// checks the file and the final state.
TEST_F(ProposalTest, StateMachine) {
  enum class Action { Apply, Reject };
  struct Case {
    const char* name;
    std::string raw;  // the document when proposing
    std::string old_text;
    std::string new_text;
    std::string propose_error;           // empty: the proposal is made
    std::optional<std::string> changed = std::nullopt;  // the document as changed elsewhere before the action
    Action action = Action::Apply;
    std::string action_error = "";  // empty: the action succeeds
    std::string raw_after = "";     // the document after the action
  };
  // An empty old_text appends at the very end without adding a newline: "line\n" and "more" give
  // "line\nmore". Overlaps count, so "aaa" holds "aa" at 0 and at 1 and is refused; a search that
  // jumped past each match would see only one. Matches must be whole characters: \xA9 is the
  // second byte of the é in the document and is not found.
  const Case cases[] = {
      {"replace the one occurrence", "Hello world\n", "world", "there", "", {}, Action::Apply, "", "Hello there\n"},
      {"reject writes nothing", "Hello world\n", "world", "there", "", {}, Action::Reject, "", "Hello world\n"},
      {"append after the trailing newline", "line\n", "", "more", "", {}, Action::Apply, "", "line\nmore"},
      {"append to an empty document", "", "", "first", "", {}, Action::Apply, "", "first"},
      {"non-ASCII text", "\xE2\x82\xAC" "1 and \xE2\x82\xAC" "2", "\xE2\x82\xAC" "2", "\xC2\xA3" "3", "", {},
       Action::Apply, "", "\xE2\x82\xAC" "1 and \xC2\xA3" "3"},
      {"changed elsewhere, still once", "Hello world\n", "world", "there", "", "Intro.\nHello world\n", Action::Apply,
       "", "Intro.\nHello there\n"},
      {"changed elsewhere, gone: stale", "Hello world\n", "world", "there", "", "Hello moon\n", Action::Apply,
       "old_text no longer matches exactly once", "Hello moon\n"},
      {"changed elsewhere, twice: stale", "Hello world\n", "world", "there", "", "world, world\n", Action::Apply,
       "old_text no longer matches exactly once", "world, world\n"},
      {"changed elsewhere, append", "a\n", "", "more", "", "b\n", Action::Apply, "", "b\nmore"},
      {"changed elsewhere, rejected", "Hello world\n", "world", "there", "", "Hello moon\n", Action::Reject, "",
       "Hello moon\n"},
      {"overlapping occurrences", "aaa", "aa", "b", "old_text occurs 2 times; must be unique"},
      {"several occurrences", "x x x x", "x", "y", "old_text occurs 4 times; must be unique"},
      {"missing old_text", "Hello world\n", "moon", "sun", "old_text not found in document"},
      {"old_text in an empty document", "", "x", "y", "old_text not found in document"},
      {"old_text inside a character", "caf\xC3\xA9\n", "\xA9", "e", "old_text not found in document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("doc.md", c.raw);
    // A new store for each case starts its ids at 0 again, which the check of p.id relies on.
    ProposalStore store;
    if (!c.propose_error.empty()) {
      EXPECT_EQ(error_text([&] { store.propose(*vault_, doc_, c.old_text, c.new_text); }), c.propose_error);
      EXPECT_TRUE(store.pending_for(doc_).empty());
      // No proposal exists, so there is nothing to apply or reject and raw_after is not looked at.
      continue;
    }

    Proposal p = store.propose(*vault_, doc_, c.old_text, c.new_text);
    EXPECT_EQ(p.id, 0u);
    EXPECT_EQ(p.status, ProposalStatus::Pending);
    // The hash records the text the proposal was made from. It does not bar a later apply: a
    // changed document is still edited if old_text occurs exactly once.
    EXPECT_EQ(p.base_hash, quillo_core::util::sha256_hex(c.raw));
    EXPECT_EQ(ids(store.pending_for(doc_)), std::vector<std::uint64_t>{0});

    if (c.changed) put("doc.md", *c.changed);
    if (c.action == Action::Apply && c.action_error.empty()) {
      quillo_core::vault::Document written = store.apply(p.id, *vault_);
      EXPECT_EQ(written.raw, c.raw_after);
      EXPECT_EQ(written.hash, quillo_core::util::sha256_hex(c.raw_after));
    } else if (c.action == Action::Apply) {
      EXPECT_EQ(error_text([&] { store.apply(p.id, *vault_); }), c.action_error);
    } else {
      store.reject(p.id);
    }
    // For a stale proposal this is the text as changed elsewhere, which must not be touched.
    EXPECT_EQ(on_disk("doc.md"), c.raw_after);
    // Applied, rejected and stale are final.
    EXPECT_TRUE(store.pending_for(doc_).empty());
    EXPECT_EQ(error_text([&] { store.apply(p.id, *vault_); }), "proposal is not pending");
    EXPECT_EQ(error_text([&] { store.reject(p.id); }), "proposal is not pending");
  }
}

TEST_F(ProposalTest, IdsAndDeduplication) {
  put("doc.md", "one two three\n");
  put("other.md", "one\n");
  const DocId other = DocId::make("other.md");
  ProposalStore store;
  EXPECT_EQ(store.propose(*vault_, doc_, "one", "1").id, 0u);
  EXPECT_EQ(store.propose(*vault_, doc_, "two", "2").id, 1u);
  EXPECT_EQ(error_text([&] { store.propose(*vault_, doc_, "four", "4"); }), "old_text not found in document");

  // The same three values give the pending proposal back, even after the document
  // changed so that the text is no longer unique.
  put("doc.md", "one one two three\n");
  Proposal again = store.propose(*vault_, doc_, "one", "1");
  EXPECT_EQ(again.id, 0u);
  // The stored proposal comes back as it was, with the hash of the text it was first made from.
  EXPECT_EQ(again.base_hash, quillo_core::util::sha256_hex("one two three\n"));

  // Another document, or other new text, is a new proposal; failures used no id.
  EXPECT_EQ(store.propose(*vault_, other, "one", "1").id, 2u);
  // The text "two" still occurs once in the changed document, so this passes the uniqueness check.
  EXPECT_EQ(store.propose(*vault_, doc_, "two", "II").id, 3u);
  EXPECT_EQ(ids(store.pending_for(doc_)), (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(ids(store.pending_for(other)), std::vector<std::uint64_t>{2});

  // Once the first is no longer pending, the same values make a new proposal.
  store.reject(1);
  // Id 1 had the same values but is rejected, and only pending proposals are matched.
  EXPECT_EQ(store.propose(*vault_, doc_, "two", "2").id, 4u);
  EXPECT_EQ(ids(store.pending_for(doc_)), (std::vector<std::uint64_t>{0, 3, 4}));
}

// An id that was never given out has its own error, apart from "proposal is not pending" for one
// that is finished.
TEST_F(ProposalTest, UnknownIds) {
  ProposalStore store;
  EXPECT_EQ(error_text([&] { store.apply(0, *vault_); }), "unknown proposal");
  EXPECT_EQ(error_text([&] { store.reject(7); }), "unknown proposal");
  EXPECT_EQ(quillo_test::error_of<ProposeError>([&] { store.reject(7); })->kind(), ProposeError::Kind::Unknown);
}

// The callback given to apply runs after the document is read and before it is written.
TEST_F(ProposalTest, AnOutsideSaveBetweenReadAndWriteStays) {
  put("doc.md", "Hello world\n");
  ProposalStore store;
  const Proposal p = store.propose(*vault_, doc_, "world", "there");

  // The other save still holds "world" once, yet the write is refused because the file is no
  // longer the one that was read. Overwriting it would lose "Intro.".
  auto conflict = quillo_test::error_of<ProposeError>(
      [&] { store.apply(p.id, *vault_, [&] { put("doc.md", "Intro.\nHello world\n"); }); });
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->kind(), ProposeError::Kind::Stale);
  EXPECT_STREQ(conflict->what(), "old_text no longer matches exactly once");
  EXPECT_EQ(on_disk("doc.md"), "Intro.\nHello world\n");
  // Kind and message are those of a stale proposal, but here it stays pending, since the text can
  // still be found on a second try.
  EXPECT_EQ(ids(store.pending_for(doc_)), std::vector<std::uint64_t>{p.id});

  // The next try edits the text now on disk.
  EXPECT_EQ(store.apply(p.id, *vault_).raw, "Intro.\nHello there\n");
  EXPECT_EQ(on_disk("doc.md"), "Intro.\nHello there\n");
}

TEST_F(ProposalTest, VaultFailuresLeaveTheProposalPending) {
  ProposalStore store;
  // Even an append, with its empty old_text, needs an existing document.
  auto missing = quillo_test::error_of<ProposeError>([&] { store.propose(*vault_, doc_, "", "x"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), ProposeError::Kind::Vault);
  EXPECT_STREQ(missing->what(), "document not found: doc.md");

  put("doc.md", "Hello world, this is a longer line\n");
  const Proposal p = store.propose(*vault_, doc_, "world", "there");

  fs::remove(tmp_ / "vault/doc.md");
  EXPECT_EQ(error_text([&] { store.apply(p.id, *vault_); }), "document not found: doc.md");
  EXPECT_EQ(ids(store.pending_for(doc_)), std::vector<std::uint64_t>{p.id});

  // A write that fails part-way (a file size limit of 8 bytes).
  put("doc.md", "Hello world, this is a longer line\n");
  {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Copying the saved limits keeps the hard limit as it was, so the soft one can be raised again
    // afterwards.
    struct rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here and checked after the limit is restored: a failed ASSERT
    // would return at once and leave the whole process with the 8 byte limit.
    auto failed = quillo_test::error_of<ProposeError>([&] { store.apply(p.id, *vault_); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), ProposeError::Kind::Vault);
    EXPECT_THAT(failed->what(), testing::HasSubstr(" at path "));
  }
  // The old text is complete. Writing straight over the file would have left just its first 8
  // bytes, "Hello th".
  EXPECT_EQ(on_disk("doc.md"), "Hello world, this is a longer line\n");
  EXPECT_EQ(ids(store.pending_for(doc_)), std::vector<std::uint64_t>{p.id});

  EXPECT_EQ(store.apply(p.id, *vault_).raw, "Hello there, this is a longer line\n");
  EXPECT_TRUE(store.pending_for(doc_).empty());
}

}  // namespace

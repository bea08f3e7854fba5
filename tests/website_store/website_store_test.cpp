// The website store on a temporary vault: saves and their refusals, folding in an
// outside edit of the draft document, the interrupted structural save and its
// recovery, listing, unsafe entries, read caps and file modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "core/util/record.h"
#include "core/util/utf8.h"
#include "core/website/store.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::website;
using quillo_core::util::read_record_text;
using quillo_core::util::record_text;
using quillo_test::read_file;
using quillo_test::TempDir;

// Ids are lower-case UUID text. ReadRefusesWhatCannotBeKept passes this same id in capitals and
// expects kInvalidWebsiteId.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Within body the h1 is child 0 and the section is child 1, which is what the paths {0} and {1} in
// base_page refer to.
constexpr const char* kOriginal = "<html><body><h1>Hi</h1><section><p>x</p></section></body></html>";
// Character for character the section element inside kOriginal; keep the two in step when either
// is edited.
constexpr const char* kSection = "<section><p>x</p></section>";

// The hash of kOriginal and the 3 tie each suggestion to base_page's snapshot and revision, so a
// case that swaps the snapshot has to drop the suggestions too.
WebsiteSuggestion suggestion(const std::string& id, const std::string& page, const std::string& status) {
  return {id, page, "content", "t1", source_hash(kOriginal), 3, "Hi", "Hello", "warmer", status};
}

// A valid page at revision 3 with one target, three suggestions and one section frame.
WebsitePage base_page(const std::string& id = kId) {
  // The id goes into the document path, the suggestions and the section frame as well, so
  // base_page(kOtherId) is consistent in itself and not just a renamed copy.
  WebsitePage p;
  p.id = id;
  p.url = "https://example.com/";
  p.title = "Home";
  p.doc_id = ".quillo/websites/" + id + ".html";
  p.original_html = kOriginal;
  p.source_hash = source_hash(kOriginal);
  p.draft_html = "<h1>Hi</h1>";
  // Most saves below pass 3 as the expected revision for this reason, and a page that changes the
  // draft moves on to 4.
  p.draft_revision = 3;
  p.targets = {{"t1", "h1", {0}, "Hi", "Hi"}};
  // One suggestion for each status, because an outside edit treats them differently: the pending
  // one turns stale while the accepted and rejected ones keep their status.
  p.suggestions = {suggestion("s1", id, "pending"), suggestion("s2", id, "accepted"),
                   suggestion("s3", id, "rejected")};
  p.section_frames = {{"frame-1", id, p.source_hash, 3, {1}, kSection, "section"}};
  // Small fixed stamps make a stamp set by the store easy to tell apart: after a save or a fold
  // updated_at must no longer be 2.
  p.created_at = 1;
  p.updated_at = 2;
  return p;
}

// The exact text the store is expected to leave on disk for a page. Tests compare it byte for
// byte, and the interrupted-save file holds a hash of it.
std::string bytes_of(const WebsitePage& page) { return record_text(write_page(page)); }

// googletest builds a new fixture for each test, so each one starts with its own empty vault and
// nothing on disk carries over.
class Store : public ::testing::Test {
 protected:
  TempDir vault;
  // Records live in .quillo/website and draft documents in .quillo/websites; the folder names
  // differ by one letter only.
  fs::path records() const { return vault / ".quillo/website"; }
  fs::path record_file(const std::string& id = kId) const { return records() / (id + ".json"); }
  // The interrupted-save file sits beside the record and also ends in .json, so a listing has to
  // tell the two apart.
  fs::path pending_file(const std::string& id = kId) const { return records() / (id + ".pending.json"); }
  fs::path draft_file(const std::string& id = kId) const { return vault / (".quillo/websites/" + id + ".html"); }

  // Opens a new store on the same vault at each call, so store().read() after store().save() goes
  // through a separate store object. EXPECT is used because the fatal ASSERT macros of googletest
  // only work in functions returning void.
  WebsiteStore store() const {
    auto opened = WebsiteStore::open(vault.path());
    EXPECT_TRUE(opened) << opened.error;
    return *opened;
  }

  // The page as a completed save leaves it: record and draft document written directly.
  void put(const WebsitePage& page) const {
    // Goes round save(), so no check runs and updated_at stays as given. Calling it again
    // overwrites both files, which tests use to return to a known state.
    vault.write(".quillo/website/" + page.id + ".json", bytes_of(page));
    vault.write(".quillo/websites/" + page.id + ".html", page.draft_html);
  }

  // Every file of the two folders with its bytes.
  std::map<std::string, std::string> files() const {
    // A sorted map makes two snapshots comparable with ==, whatever order the directory is walked
    // in. Both folders must exist, since directory_iterator throws otherwise; opening a store
    // creates them.
    std::map<std::string, std::string> out;
    for (const char* folder : {".quillo/website", ".quillo/websites"}) {
      for (const auto& e : fs::directory_iterator(vault / folder)) {
        // An entry that is not a regular file is recorded by its name with empty content, so its
        // appearance or removal still shows in a comparison.
        out[e.path().lexically_relative(vault.path()).string()] = e.is_regular_file() ? read_file(e.path()) : "";
      }
    }
    return out;
  }
};

TEST_F(Store, NewPageIsWrittenOwnerOnlyAndReadBack) {
  // The folder modes expected below follow from the umask, so it is pinned: 0777 without the 022
  // bits is 0755. The files must be 0600 all the same.
  quillo_test::UmaskGuard umask(022);
  WebsitePage page = base_page();
  auto saved = store().save(page, std::nullopt);
  ASSERT_TRUE(saved) << saved.error;
  // The save stamps the page it returns, which is why the record is compared with *saved and not
  // with the page passed in.
  EXPECT_NE(saved->updated_at, page.updated_at);

  EXPECT_EQ(read_file(record_file()), bytes_of(*saved));
  EXPECT_EQ(read_file(draft_file()), page.draft_html);
  for (const fs::path& p : {record_file(), draft_file()}) {
    EXPECT_EQ(quillo_test::mode_of(p), fs::perms::owner_read | fs::perms::owner_write) << p;
  }
  // The two folders take the default mode.
  EXPECT_EQ(quillo_test::mode_of(records()), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  EXPECT_EQ(quillo_test::temp_files(vault.path()), 0);

  auto read = store().read(kId);
  ASSERT_TRUE(read) << read.error;
  // Equality of the whole page also shows that reading an untouched page neither stamps it nor
  // raises its revision.
  EXPECT_EQ(*read, *saved);
}

// Each case changes the stored page (revision 3) and saves it with the expected
// revision; a refused save leaves every file as it was.
TEST_F(Store, SaveChecksTheStoredPageBeforeWriting) {
  struct Case {
    const char* name;
    std::function<void(WebsitePage&)> change;
    // The revision the caller believes is stored; nullopt means the caller expects no stored page
    // at all.
    std::optional<std::uint64_t> expected;
    std::string_view error;  // empty: saved
  };
  // Changing a suggestion's status is allowed at the same revision, as the third case shows, so in
  // the first two cases only the expected revision can cause the refusal.
  auto reject_first = [](WebsitePage& p) { p.suggestions[0].status = "rejected"; };
  const Case cases[] = {
      {"no expected revision", reject_first, std::nullopt, kRevisionConflict},
      {"stale expected revision", reject_first, 2, kRevisionConflict},
      {"same revision, suggestion status", reject_first, 3, {}},
      {"same revision, title, warnings and analysis frames",
       [](WebsitePage& p) {
         // None of these fields is part of the draft, so the revision may stay at 3 while they
         // change.
         p.title = "New";
         p.warnings = {"note"};
         p.frames = {{"content", "frame-9"}};
       },
       3, {}},
      {"same revision, new section frame and the stored one dropped",
       [](WebsitePage& p) { p.section_frames[0].frame_id = "frame-2"; }, 3, {}},
      {"same revision, changed draft", [](WebsitePage& p) { p.draft_html = "<h1>Yo</h1>"; }, 3,
       kNeedsNewerRevision},
      {"lower revision",
       [](WebsitePage& p) {
         // The stored frame carries revision 3, above the lowered 2. With the frame gone the case
         // rests on the page's revision alone.
         p.draft_revision = 2;
         p.section_frames.clear();
       },
       3, kNeedsNewerRevision},
      {"jump from 3 to 10",
       [](WebsitePage& p) {
         // The new revision has to be higher than the stored one, not exactly one higher: 3 to 10
         // is saved.
         p.draft_revision = 10;
         p.draft_html = "<h1>Yo</h1>";
       },
       3, {}},
      {"targets without a structural change",
       [](WebsitePage& p) {
         // The revision is raised so that kNeedsNewerRevision cannot apply. draft_source_html
         // stays unset, so the save is not structural and the targets must match the stored ones.
         p.draft_revision = 4;
         p.targets[0].original_text = "Hey";
       },
       3, kTargetsNeedStructure},
      {"snapshot changed",
       [](WebsitePage& p) {
         // The hash is recomputed, and the suggestions and frames bound to the old hash are
         // dropped. The page is then valid in itself and is refused only for differing from the
         // stored snapshot.
         p.draft_revision = 4;
         p.original_html = "<html></html>";
         p.source_hash = source_hash(p.original_html);
         p.suggestions.clear();
         p.section_frames.clear();
       },
       3, kSnapshotImmutable},
      {"stored frame relabelled",
       [](WebsitePage& p) {
         // The frame keeps its id but changes its label. Compare the earlier case where a new
         // frame_id replaces the stored frame and the save goes through.
         p.draft_revision = 4;
         p.section_frames[0].label = "renamed";
       },
       3, kSectionImmutable},
      {"invalid page", [](WebsitePage& p) { p.doc_id = "x.html"; }, 3, kInvalidSchemaOrPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own vault, so a save that succeeds cannot change the stored revision the
    // next case starts from.
    TempDir fresh;
    auto opened = WebsiteStore::open(fresh.path());
    ASSERT_TRUE(opened);
    const WebsitePage stored = base_page();
    fresh.write(std::string(".quillo/website/") + kId + ".json", bytes_of(stored));
    fresh.write(std::string(".quillo/websites/") + kId + ".html", stored.draft_html);

    // The change is made to a copy; `stored` keeps the bytes that a refused save must leave on
    // disk.
    WebsitePage page = stored;
    c.change(page);
    auto saved = opened->save(page, c.expected);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error;
      // The record is compared with the page the save returned, because the new updated_at is only
      // there; the draft text is taken over as passed in.
      EXPECT_EQ(read_file(fresh / (std::string(".quillo/website/") + kId + ".json")), bytes_of(*saved));
      EXPECT_EQ(read_file(fresh / (std::string(".quillo/websites/") + kId + ".html")), page.draft_html);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error, c.error);
      EXPECT_EQ(read_file(fresh / (std::string(".quillo/website/") + kId + ".json")), bytes_of(stored));
      EXPECT_EQ(read_file(fresh / (std::string(".quillo/websites/") + kId + ".html")), stored.draft_html);
    }
  }
}

TEST_F(Store, NewPageOverAnExistingDraftDocument) {
  // There is a document but no record, so nothing shows that the content belongs to this page, and
  // the save must not overwrite it.
  vault.write(std::string(".quillo/websites/") + kId + ".html", "<p>someone else's</p>");
  auto refused = store().save(base_page(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, kDraftConflict);
  EXPECT_FALSE(fs::exists(record_file()));

  // With the same content only the record is written: the document stays the same file.
  vault.write(std::string(".quillo/websites/") + kId + ".html", base_page().draft_html);
  // Comparing content could not tell a rewrite from no write, as the text is the same. A write
  // that renames a temporary file into place would give the path another inode number.
  struct stat before {};
  ASSERT_EQ(::stat(draft_file().c_str(), &before), 0);
  ASSERT_TRUE(store().save(base_page(), std::nullopt));
  struct stat after {};
  ASSERT_EQ(::stat(draft_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(fs::exists(record_file()));
}

TEST_F(Store, SaveWithoutDesignKeepsTheStoredOne) {
  WebsitePage stored = base_page();
  quillo_core::website_assets::WebsiteDesignPackage design;
  design.captured_at = 5;
  design.stylesheets.push_back({"https://example.com/a.css", "body{color:red}"});
  stored.design = design;
  put(stored);

  // This page has no design, while the stored record has one. The save must fill it in from the
  // record and return it, not treat its absence as a removal.
  WebsitePage page = base_page();
  page.title = "New";
  auto saved = store().save(page, 3);
  ASSERT_TRUE(saved) << saved.error;
  EXPECT_EQ(saved->design, stored.design);
  EXPECT_EQ(read_file(record_file()), bytes_of(*saved));
}

// The store remembers the records it read and wrote by their bytes: a record changed
// on disk in any way is read and checked again, and what a save shares with the page
// before it is taken as checked only when it is equal.
TEST_F(Store, RecordsChangedOnDiskOrInTheSaveAreCheckedAgain) {
  WebsitePage stored = base_page();
  quillo_core::website_assets::WebsiteDesignPackage design;
  design.captured_at = 5;
  design.assets.push_back({"https://example.com/a.png", "image/png", "data:image/png;base64,iVBORw0KGgoAAA=="});
  stored.design = design;
  auto saved = store().save(stored, std::nullopt);
  ASSERT_TRUE(saved) << saved.error;

  // Another valid record of the same length, written by someone else.
  WebsitePage outside = *saved;
  // \"Away\" has as many letters as \"Home\", so the record keeps its length and the change can
  // only be noticed from the content. The assertion below guards this if either title is edited.
  outside.title = "Away";
  ASSERT_EQ(bytes_of(outside).size(), bytes_of(*saved).size());
  vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(outside));
  auto read = store().read(kId);
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(read->title, "Away");

  // A record that no longer passes the checks is refused, though it was valid before.
  WebsitePage broken = outside;
  // A well-formed hash, but of other text, so it no longer matches original_html.
  broken.source_hash = source_hash("other");
  vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(broken));
  EXPECT_EQ(store().read(kId).error, kInvalidHashOrSize);
  // Puts the valid record back, since the saves below need a readable stored page to be compared
  // with.
  vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(outside));

  // Saves whose design or snapshot differ from the stored page's are checked in full.
  WebsitePage bad_design = outside;
  // Only the asset's data changes and its declared type stays. The error therefore shows that the
  // asset was checked again although the rest of the design equals the stored one.
  bad_design.design->assets[0].data_url = "data:image/png;base64,AAAAAAAAAAA=";
  EXPECT_EQ(store().save(bad_design, 3).error, "Asset bytes do not match supported MIME image/png");
  WebsitePage bad_snapshot = outside;
  // One added space makes the text disagree with its hash. The page fails its own validation, so
  // the error is kInvalidHashOrSize and not kSnapshotImmutable.
  bad_snapshot.original_html += " ";
  EXPECT_EQ(store().save(bad_snapshot, 3).error, kInvalidHashOrSize);
  EXPECT_EQ(read_file(record_file()), bytes_of(outside));
  // After the refusals an ordinary save still works, with the same design and snapshot as the
  // stored page and expected revision 3.
  WebsitePage next = outside;
  next.title = "Back";
  auto again = store().save(next, 3);
  ASSERT_TRUE(again) << again.error;
  EXPECT_EQ(read_file(record_file()), bytes_of(*again));
}

TEST_F(Store, StructuralSaveLeavesNoInterruptedSaveFile) {
  put(base_page());
  WebsitePage page = base_page();
  page.draft_revision = 4;
  // Setting draft_source_html makes the save structural, which is what allows the changed target
  // path below; without it the answer would be kTargetsNeedStructure.
  page.draft_source_html = "<html><body><h1>Hi</h1><div>new</div></body></html>";
  page.draft_html = "<h1>Hi</h1><div>new</div>";
  page.targets[0].source_path = {0, 0};
  auto saved = store().save(page, 3);
  ASSERT_TRUE(saved) << saved.error;
  // The interrupted-save file exists only while the save runs. One left behind would make the next
  // access attempt a recovery.
  EXPECT_FALSE(fs::exists(pending_file()));
  EXPECT_EQ(read_file(record_file()), bytes_of(*saved));
  EXPECT_EQ(read_file(draft_file()), page.draft_html);
  EXPECT_EQ(quillo_test::temp_files(vault.path()), 0);
}

// Another writer changes the draft between a save's first check and the one inside the
// span: the save is refused and leaves nothing it wrote ahead, so the page reads as it was.
TEST_F(Store, ASaveRefusedInsideTheSpanLeavesNothingAhead) {
  WebsitePage structural = base_page();
  structural.draft_revision = 4;
  structural.draft_source_html = "<html><body><h1>Hi</h1><div>new</div></body></html>";
  structural.draft_html = "<h1>Hi</h1><div>new</div>";
  structural.targets[0].source_path = {0, 0};
  struct Case {
    const char* label;
    // Also decides the expected revision below: 3 for the stored page, nullopt for the new one.
    bool stored;  // the page was saved before
    WebsitePage page;
  };
  const Case cases[] = {{"a new page", false, base_page()}, {"a structural save", true, structural}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.stored) put(base_page());
    // The store hands its last check and its writes to this callback. Writing the other draft
    // before calling check_and_write places the edit after the first check has passed and before
    // the second.
    const WriteSpan span = [&](const std::function<void()>& check_and_write) {
      vault.write(".quillo/websites/" + std::string(kId) + ".html", "<h1>Theirs</h1>");
      check_and_write();
    };
    auto opened = WebsiteStore::open(vault.path(), span);
    ASSERT_TRUE(opened) << opened.error;
    auto refused = opened->save(c.page, c.stored ? std::optional<std::uint64_t>(3) : std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error, kDraftConflict);
    EXPECT_FALSE(fs::exists(pending_file()));
    if (c.stored) {
      auto read = store().read(kId);
      ASSERT_TRUE(read) << read.error;
      // The read folds the other writer's draft in, so the draft text is no proof here. An unset
      // draft_source_html shows that the refused structural page was not rolled forward.
      EXPECT_EQ(read->draft_source_html, std::nullopt);
    } else {
      EXPECT_FALSE(fs::exists(record_file()));
      // The other writer's draft document is still there, but without a record it does not count
      // as a page.
      EXPECT_EQ(store().list()->size(), 0u);
    }
    // Clears both folders so that the next case does not meet the draft written by this one;
    // opening a store creates them again.
    fs::remove_all(vault / ".quillo/website");
    fs::remove_all(vault / ".quillo/websites");
  }
}

TEST_F(Store, ReadFoldsInAnOutsideEditAndRewritesAMissingDraft) {
  const WebsitePage stored = base_page();
  put(stored);
  vault.write(std::string(".quillo/websites/") + kId + ".html", "<h1>Edited</h1>");

  // Until the page is read again, a save over the edit is refused.
  WebsitePage page = stored;
  // Revision 4 over expected 3 would be a good save, so the refusal comes from the draft document
  // alone.
  page.draft_revision = 4;
  page.draft_html = "<h1>Mine</h1>";
  auto refused = store().save(page, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, kDraftConflict);

  auto read = store().read(kId);
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(read->draft_html, "<h1>Edited</h1>");
  // Folding in counts as a new revision, 3 to 4, so a save prepared against revision 3 no longer
  // matches the stored page.
  EXPECT_EQ(read->draft_revision, 4u);
  EXPECT_NE(read->updated_at, stored.updated_at);
  EXPECT_EQ(read->suggestions[0].status, "stale");
  EXPECT_EQ(read->suggestions[1].status, "accepted");
  EXPECT_EQ(read->suggestions[2].status, "rejected");
  // The read has written the folded page to the record, so later reads find record and draft in
  // agreement.
  EXPECT_EQ(read_file(record_file()), bytes_of(*read));

  // A deleted draft document is written again from the record, which stays as it is.
  fs::remove(draft_file());
  auto again = store().read(kId);
  ASSERT_TRUE(again) << again.error;
  // Restoring the draft is not an edit: the revision stays at 4 and updated_at is not set again.
  EXPECT_EQ(*again, *read);
  EXPECT_EQ(read_file(draft_file()), "<h1>Edited</h1>");
  EXPECT_EQ(read_file(record_file()), bytes_of(*read));
}

TEST_F(Store, ReadRefusesWhatCannotBeKept) {
  WebsitePage at_max = base_page();
  // The largest value the type can hold, which leaves no next revision to fold an edit into.
  at_max.draft_revision = std::numeric_limits<std::uint64_t>::max();
  at_max.section_frames.clear();
  vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(at_max));
  EXPECT_EQ(store().read(kId).error, kInvalidRevision);  // the record itself is refused first

  // A valid record stored under another page's file name: the id inside must match the id asked
  // for.
  WebsitePage other = base_page(kOtherId);
  vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(other));
  EXPECT_EQ(store().read(kId).error, kRecordIdMismatch);

  EXPECT_EQ(store().read(kOtherId).error, kNotFound);
  EXPECT_EQ(store().read("0F8FAD5B-D9CB-469F-A165-70867728950E").error, kInvalidWebsiteId);

  // The byte 0xFF never occurs in UTF-8, so the text is refused as such, before any missing field
  // is reported.
  vault.write(std::string(".quillo/website/") + kId + ".json", "{\"schema_version\":1,\xff}");
  EXPECT_EQ(store().read(kId).error, quillo_core::util::kNotUtf8Text);
  vault.write(std::string(".quillo/website/") + kId + ".json", "{\"schema_version\":1}");
  auto broken = store().read(kId);
  ASSERT_FALSE(broken);
  // Only a part of the message is compared, so the test does not depend on which missing field is
  // named first.
  EXPECT_NE(broken.error.find("missing key"), std::string::npos) << broken.error;
}

// ---- Interrupted structural saves ----------------------------------------------------

class Interrupted : public Store {
 protected:
  WebsitePage before = base_page();
  // The page the interrupted save was to store. Its updated_at of 7 is fixed so that the tests can
  // see a recovery write the page as it stands, without a new stamp.
  WebsitePage after = [] {
    WebsitePage p = base_page();
    p.draft_revision = 4;
    p.draft_source_html = "<html><body><div>new</div></body></html>";
    p.draft_html = "<div>new</div>";
    p.updated_at = 7;
    return p;
  }();

  // The files of a structural save from `before` to `after` that stopped after the
  // interrupted-save file and, as asked, the draft document and the record.
  void stage(bool draft_written, bool record_written) {
    // Rewrites the record and the draft first, so stage() can be called repeatedly in one test
    // whatever the previous round left behind.
    put(before);
    // Holds the hashes of the record and draft being replaced, together with the whole new page.
    // With these a recovery can tell a file still in its old state, or already in its new one,
    // from a file that someone else changed.
    PendingStructure pending{source_hash(bytes_of(before)), source_hash(before.draft_html), after};
    vault.write(std::string(".quillo/website/") + kId + ".pending.json", record_text(write_pending(pending)));
    if (draft_written) vault.write(std::string(".quillo/websites/") + kId + ".html", after.draft_html);
    if (record_written) vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(after));
  }
};

TEST_F(Interrupted, EveryStopRollsForwardOnTheNextAccess) {
  struct Stop {
    const char* name;
    bool draft, record;
  };
  using Access = std::function<std::optional<WebsitePage>(const WebsiteStore&)>;
  const std::pair<const char*, Access> accesses[] = {
      {"read", [](const WebsiteStore& s) { return std::optional(*s.read(kId)); }},
      {"list",
       [](const WebsiteStore& s) {
         // The listing itself must finish the recovery; the page is then fetched with stored() so
         // that it can be compared like the result of a read.
         auto listed = s.list();
         EXPECT_TRUE(listed) << listed.error;
         return *s.stored(kId);
       }},
  };
  // The stops follow the order of the writes: interrupted-save file, draft document, record. A
  // written record with an old draft is therefore not among them.
  for (const Stop& stop : {Stop{"interrupted-save file", false, false}, Stop{"and draft", true, false},
                           Stop{"and record", true, true}}) {
    for (const auto& [access_name, access] : accesses) {
      SCOPED_TRACE(std::string(stop.name) + " / " + access_name);
      stage(stop.draft, stop.record);
      std::optional<WebsitePage> page = access(store());
      ASSERT_TRUE(page);
      // Covers updated_at too, which must still be 7 after each of the stops.
      EXPECT_EQ(*page, after);
      EXPECT_FALSE(fs::exists(pending_file()));
      EXPECT_EQ(read_file(record_file()), bytes_of(after));
      EXPECT_EQ(read_file(draft_file()), after.draft_html);
    }
  }

  // A save completes the recovery first, then checks against the completed page.
  stage(false, false);
  WebsitePage next = after;
  // The record on disk is still at revision 3, so expecting 4 can only succeed if the save first
  // rolls the page forward to `after`.
  next.draft_revision = 5;
  next.draft_html = "<div>newer</div>";
  auto saved = store().save(next, 4);
  ASSERT_TRUE(saved) << saved.error;
  EXPECT_FALSE(fs::exists(pending_file()));
  EXPECT_EQ(read_file(draft_file()), next.draft_html);
}

TEST_F(Interrupted, AFileChangedSinceIsAConflictThatKeepsEveryFile) {
  stage(false, false);
  // This text is neither the old draft nor the new one, so the recovery cannot account for it and
  // must not overwrite it.
  vault.write(std::string(".quillo/websites/") + kId + ".html", "<p>edited afterwards</p>");
  const auto on_disk = files();
  // One store object serves all the calls, so the second read also shows that a refusal leaves no
  // state that would let a later access through.
  WebsiteStore s = store();
  EXPECT_EQ(s.read(kId).error, kRecoveryConflict);
  EXPECT_EQ(s.list().error, kRecoveryConflict);
  EXPECT_EQ(s.save(after, 3).error, kRecoveryConflict);
  EXPECT_EQ(s.read(kId).error, kRecoveryConflict);
  EXPECT_EQ(files(), on_disk);

  // The record changed since: the same.
  stage(false, false);
  // stage() has put the old draft back, so now only the record differs. The new title changes its
  // bytes, and they no longer match the hash in the interrupted-save file.
  WebsitePage changed = before;
  changed.title = "Changed elsewhere";
  vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(changed));
  EXPECT_EQ(s.read(kId).error, kRecoveryConflict);
}

TEST_F(Interrupted, ARecoveryNeedsItsRecordAndItsOwnPage) {
  stage(false, false);
  // Leaves the draft and the interrupted-save file without a record. The recovery does not build a
  // record from the page it holds, and it keeps the file.
  fs::remove(record_file());
  EXPECT_EQ(store().read(kId).error, kRecoveryRecordMissing);
  EXPECT_TRUE(fs::exists(pending_file()));

  stage(false, false);
  // The record hash is right, but the page inside has another id than the file name, so rolling
  // forward would put a foreign page under kId.
  PendingStructure foreign{source_hash(bytes_of(before)), std::nullopt, base_page(kOtherId)};
  vault.write(std::string(".quillo/website/") + kId + ".pending.json", record_text(write_pending(foreign)));
  EXPECT_EQ(store().read(kId).error, kRecoveryIdMismatch);
}

TEST_F(Store, InterruptedPlainAndNewSaves) {
  // A new page stopped after its record: the read writes the draft document.
  vault.write(std::string(".quillo/website/") + kId + ".json", bytes_of(base_page()));
  auto read = store().read(kId);
  ASSERT_TRUE(read) << read.error;
  // Nothing was edited, so the page comes back with its stored revision and stamp; a missing draft
  // is not an outside edit.
  EXPECT_EQ(*read, base_page());
  EXPECT_EQ(read_file(draft_file()), base_page().draft_html);

  // A plain save stopped after the draft document: saving the same page again completes it.
  WebsitePage next = base_page();
  next.draft_revision = 4;
  next.draft_html = "<h1>Next</h1>";
  // The document differs from the record's draft but equals the draft being saved. That makes it
  // this save's own earlier write and not a conflict.
  vault.write(std::string(".quillo/websites/") + kId + ".html", next.draft_html);
  auto saved = store().save(next, 3);
  ASSERT_TRUE(saved) << saved.error;
  EXPECT_EQ(read_file(record_file()), bytes_of(*saved));

  // Read instead, it is an outside edit of the previous record.
  put(base_page());
  vault.write(std::string(".quillo/websites/") + kId + ".html", next.draft_html);
  auto folded = store().read(kId);
  ASSERT_TRUE(folded) << folded.error;
  EXPECT_EQ(folded->draft_revision, 4u);
  EXPECT_EQ(folded->draft_html, next.draft_html);
}

// ---- Listing --------------------------------------------------------------------------

TEST_F(Store, ListSkipsForeignNamesAndPutsTheNewestFirst) {
  const char* ids[] = {kId, kOtherId, "00000000-0000-0000-0000-000000000000"};
  // Deliberately out of order: 5, 9 and 7 must be listed as 9, 7, 5, which is kOtherId, the
  // all-zero id, then kId.
  const std::uint64_t stamps[] = {5, 9, 7};
  for (int i = 0; i < 3; ++i) {
    WebsitePage p = base_page(ids[i]);
    p.updated_at = stamps[i];
    put(p);
  }
  // No record belongs to this id and the content is not even JSON, yet the listing passes over it.
  vault.write(".quillo/website/11111111-1111-1111-1111-111111111111.pending.json", "not read");
  vault.write(".quillo/website/.tmpAb12Cd", "{}");
  vault.write(".quillo/website/readme.txt", "x");
  // The extension is matched by case, so this is a foreign name and not a record with a bad id.
  vault.write(".quillo/website/UPPER.JSON", "x");

  auto listed = store().list();
  ASSERT_TRUE(listed) << listed.error;
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, kOtherId);
  EXPECT_EQ((*listed)[1].updated_at, 7u);
  EXPECT_EQ((*listed)[2].id, kId);
  EXPECT_EQ((*listed)[2].doc_id, base_page().doc_id);

  // A name that does end in .json counts as a record. As \"notes\" is no id, the whole listing
  // fails and the entry is not silently left out.
  vault.write(".quillo/website/notes.json", "{}");
  EXPECT_EQ(store().list().error, kInvalidWebsiteId);
}

// The listing remembers the summaries of files that had settled when it read them; a
// file changed since, in place or replaced, is read again, and a bad one still fails it.
TEST_F(Store, AListingReadsAgainWhatChangedSinceTheLastOne) {
  put(base_page(kId));
  put(base_page(kOtherId));
  // Only settled files are remembered. Without the wait the second listing would read everything
  // again anyway, and the test would show nothing about noticing changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than a file system's clock step
  auto first = store().list();
  ASSERT_TRUE(first) << first.error;
  ASSERT_EQ(first->size(), 2u);

  vault.write(std::string(".quillo/websites/") + kId + ".html", "<h1>Edited</h1>");
  WebsitePage retitled = base_page(kOtherId);
  // Same length as \"Home\", so the size of the record file does not give the change away.
  retitled.title = "Away";
  vault.write(std::string(".quillo/website/") + kOtherId + ".json", bytes_of(retitled));
  auto second = store().list();
  ASSERT_TRUE(second) << second.error;
  std::map<std::string, WebsitePageSummary> by_id;
  // Looked up by id because folding in the edit stamps the first page anew and so changes its
  // place in the list.
  for (const auto& page : *second) by_id[page.id] = page;
  // The record of this page was not touched; only its draft was. The listing must therefore watch
  // both files, and it folds the edit in as a read does.
  EXPECT_EQ(by_id[kId].draft_revision, 4u);
  EXPECT_EQ(by_id[kOtherId].title, "Away");

  vault.write(std::string(".quillo/website/") + kOtherId + ".json", "{}");
  EXPECT_FALSE(store().list());
}

TEST_F(Store, FreshVaultListsNothing) {
  auto listed = store().list();
  ASSERT_TRUE(listed) << listed.error;
  EXPECT_TRUE(listed->empty());
  // Opening the store has created the folders although nothing was saved.
  EXPECT_TRUE(fs::is_directory(vault / ".quillo/websites"));
}

// ---- Unsafe entries, caps and failed writes -------------------------------------------

TEST_F(Store, LinksAndOtherFilesInPlaceOfFoldersAreRefused) {
  fs::create_directories(vault / "elsewhere");
  fs::create_directories(vault / ".quillo");
  // The link leads to a real, usable folder inside the vault, so it is refused for being a link
  // and not for where it leads.
  fs::create_directory_symlink(vault / "elsewhere", vault / ".quillo/website");
  EXPECT_EQ(WebsiteStore::open(vault.path()).error, kUnsafeDirectory);

  TempDir other;
  // Here the parent .quillo is itself a file; the next vault has a proper .quillo with a file in
  // place of websites.
  other.write(".quillo", "a file");
  EXPECT_EQ(WebsiteStore::open(other.path()).error, kUnsafeDirectory);
  TempDir third;
  third.write(".quillo/websites", "a file");
  EXPECT_EQ(WebsiteStore::open(third.path()).error, kUnsafeDirectory);
}

TEST_F(Store, OnlyRegularFilesAreRead) {
  // Opened first because this creates the records folder, which create_directory below needs as
  // its parent.
  WebsiteStore s = store();
  fs::create_directory(record_file());
  EXPECT_EQ(s.read(kId).error, kUnsafeFile);
  fs::remove(record_file());

  put(base_page());
  fs::remove(record_file());
  fs::create_symlink(vault / "target.json", record_file());
  // The link's target is a valid record, so following the link would succeed; the refusal has to
  // come from the link itself.
  vault.write("target.json", bytes_of(base_page()));
  // The system's text for ELOOP, the error POSIX open gives for a symbolic link under O_NOFOLLOW.
  EXPECT_EQ(s.read(kId).error, std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
  fs::remove(record_file());

  // A named pipe is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo(record_file().c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer. On its own thread such a wait becomes
  // a test failure after 20 seconds and does not hang the run.
  auto reading = std::async(std::launch::async, [&] { return s.read(kId).error; });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Without a writer reading.get() below would wait forever. O_NONBLOCK keeps this open from
    // blocking in turn if no reader is there.
    int release = ::open(record_file().c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open return
    ADD_FAILURE() << "reading a named pipe blocked";
    if (release >= 0) ::close(release);
  }
  EXPECT_EQ(reading.get(), kUnsafeFile);
}

TEST_F(Store, CapsHoldAtTheirExactSizes) {
  // A record of exactly the cap is read; one byte more is not.
  WebsitePage page = base_page();
  // The empty string is there before measuring, so its brackets and quotes are already counted.
  // Each 'w' then adds exactly one byte, and bare + (kRecordCap - bare) comes to the cap.
  page.warnings = {""};
  const std::size_t bare = bytes_of(page).size();
  page.warnings[0].assign(kRecordCap - bare, 'w');
  const std::string record = bytes_of(page);
  ASSERT_EQ(record.size(), kRecordCap);
  put(page);
  auto read = store().read(kId);
  ASSERT_TRUE(read) << read.error;

  // Trailing white space is still valid JSON, so only the size can cause the refusal.
  vault.write(std::string(".quillo/website/") + kId + ".json", record + " ");
  EXPECT_EQ(store().read(kId).error, kFileTooLarge);

  // A draft document of exactly its cap is taken in.
  put(base_page());
  vault.write(std::string(".quillo/websites/") + kId + ".html", std::string(kDraftCap, 'd'));
  auto folded = store().read(kId);
  ASSERT_TRUE(folded) << folded.error;
  EXPECT_EQ(folded->draft_html.size(), kDraftCap);
  // The record now holds the draft of exactly kDraftCap bytes from the fold above; one byte more
  // in the document is refused before it is taken in.
  vault.write(std::string(".quillo/websites/") + kId + ".html", std::string(kDraftCap + 1, 'd'));
  EXPECT_EQ(store().read(kId).error, kFileTooLarge);
}

TEST_F(Store, AFailedWriteLeavesNoTemporaryFile) {
  WebsiteStore s = store();
  // A folder in the record's place: the final rename fails.
  fs::create_directories(record_file() / "inside");
  auto failed = atomic(record_file(), "bytes");
  ASSERT_FALSE(failed);
  // Only the beginning is compared; what follows it is left open.
  EXPECT_TRUE(failed.error.starts_with(kPersistFailed)) << failed.error;
  EXPECT_EQ(quillo_test::temp_files(vault.path()), 0);

  // A missing folder: the temporary file cannot be created; its path is named.
  auto missing = atomic(vault / "gone/file.json", "bytes");
  ASSERT_FALSE(missing);
  // Stops at \"/.tmp\" because the rest of the temporary name is not fixed.
  EXPECT_NE(missing.error.find(" at path \"" + (vault / "gone").string() + "/.tmp"), std::string::npos)
      << missing.error;
}

// The refusal table that the front end's in-memory website store runs as well: the
// texts and limits are this store's, and each row is refused here with its text,
// changing no file.
quillo_core::util::json shared_table() {
  // Read from the source tree at run time, so an edit of the table takes effect here without a
  // second copy to keep in step.
  std::ifstream in(fs::path(QUILLO_SOURCE_DIR) / "ui/src/backend/standalone/websiteRules.json");
  return quillo_core::util::json::parse(in);
}

// A table value: {"$text": s, "times": n} is s repeated, {"$list": v, "times": n} a
// list of n v's; anything else stands for itself.
quillo_core::util::json expand(const quillo_core::util::json& value) {
  using quillo_core::util::json;
  // Lists and plain objects are expanded item by item, so a marker may stand at any depth within
  // them.
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) out.push_back(expand(item));
    return out;
  }
  if (!value.is_object()) return value;
  if (value.contains("$text")) {
    std::string text;
    // For example {\"$text\": \"ab\", \"times\": 3} becomes \"ababab\". This lets the table state
    // texts beyond the size limits in a few characters.
    for (std::size_t i = 0; i < value.at("times").get<std::size_t>(); ++i) text += value.at("$text").get<std::string>();
    return text;
  }
  // The repeated value is copied as it stands and not expanded: {\"$list\": 0, \"times\": 3}
  // becomes [0, 0, 0], but a marker inside \"$list\" would stay a marker.
  if (value.contains("$list")) return json(json::array_t(value.at("times").get<std::size_t>(), value.at("$list")));
  json out = json::object();
  for (const auto& [key, item] : value.items()) out[key] = expand(item);
  return out;
}

TEST_F(Store, SharedTableHoldsTheStoresTextsAndLimits) {
  const quillo_core::util::json table = shared_table();
  const std::pair<const char*, std::string_view> texts[] = {
      {"invalidId", kInvalidWebsiteId},
      {"invalidSchemaOrPath", kInvalidSchemaOrPath},
      {"invalidHashOrSize", kInvalidHashOrSize},
      {"invalidRevision", kInvalidRevision},
      {"invalidSectionMetadata", kInvalidSectionMetadata},
      {"invalidTargets", kInvalidTargets},
      {"invalidSuggestionsOrFrames", kInvalidSuggestionsOrFrames},
      {"recordTooLarge", kRecordTooLarge},
      {"notFound", kNotFound},
      {"revisionConflict", kRevisionConflict},
      {"snapshotImmutable", kSnapshotImmutable},
      {"targetsNeedStructure", kTargetsNeedStructure},
      {"sectionImmutable", kSectionImmutable},
      {"needsNewerRevision", kNeedsNewerRevision},
      {"draftConflict", kDraftConflict},
  };
  // at() throws for a key the table lacks, so a text removed there fails the test. The check runs
  // from this list to the table, so a new shared text has to be added here as well.
  for (const auto& [key, text] : texts) EXPECT_EQ(table.at("texts").at(key).get<std::string>(), text) << key;
  const std::pair<const char*, std::uint64_t> limits[] = {
      {"maxHtmlBytes", kMaxHtmlBytes},       {"maxSectionFrames", kMaxSectionFrames},
      {"maxPathLength", kMaxPathLength},     {"maxSectionHtmlBytes", kMaxSectionHtmlBytes},
      {"maxLabelChars", kMaxLabelChars},     {"maxRecordBytes", kMaxRecordBytes},
      {"maxRevision", kMaxRevision},
  };
  for (const auto& [key, limit] : limits) EXPECT_EQ(table.at("limits").at(key).get<std::uint64_t>(), limit) << key;
}

TEST_F(Store, RefusesWhatTheSharedTableRefuses) {
  using quillo_core::util::json;
  const json table = shared_table();
  const WebsitePage base = quillo_core::util::read_record_value(table.at("page"), read_page);
  // The unchanged page must be valid; otherwise a row could be refused for a fault in the base and
  // not for the change it describes.
  ASSERT_TRUE(validate(base));
  // A row names its error by key, such as \"notFound\", and the wording is looked up in the
  // table's texts.
  const auto text_of = [&](const json& row) {
    return table.at("texts").at(row.at("error").get<std::string>()).get<std::string>();
  };

  for (const json& row : table.at("saveRefusals")) {
    SCOPED_TRACE(row.at("case").get<std::string>());
    fs::remove_all(vault / ".quillo");
    // Opened after the removal because this creates the folders that files() walks below.
    const WebsiteStore opened = store();
    if (row.value("stored", false)) {
      ASSERT_TRUE(opened.save(base, std::nullopt));
    }
    if (row.contains("draftOnDisk")) {
      // Written after the optional save, so it stands for an outside edit of a stored page or,
      // without \"stored\", for a document that was there before the page.
      vault.write(".quillo/websites/" + base.id + ".html", row.at("draftOnDisk").get<std::string>());
    }
    json page = table.at("page");
    const json set = row.value("set", json::object());
    // \"set\" replaces whole top-level fields. It runs before \"patch\", so a patch works on the
    // lists that \"set\" has left.
    for (const auto& [key, value] : set.items()) page[key] = expand(value);
    const json patch = row.value("patch", json::object());
    for (const auto& [list, items] : patch.items()) {
      // Merges single fields into one list item: {\"targets\": {\"0\": {...}}} updates the first
      // target and keeps its other fields. JSON object keys are text, hence the conversion of the
      // index.
      for (const auto& [index, fields] : items.items()) page.at(list).at(std::stoul(index)).update(expand(fields));
    }
    std::optional<std::uint64_t> expected;
    // A row without \"expectedRevision\" saves with nullopt, as for a page the caller believes to
    // be new.
    if (row.contains("expectedRevision")) expected = row.at("expectedRevision").get<std::uint64_t>();
    // Taken after the row's own setup, so the comparison below covers only what the refused save
    // did.
    const auto before = files();
    auto saved = opened.save(quillo_core::util::read_record_value(page, read_page), expected);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error, text_of(row));
    EXPECT_EQ(files(), before);
  }

  // The save rows leave differing files behind. The read rows all share one vault that holds just
  // the valid base page.
  fs::remove_all(vault / ".quillo");
  ASSERT_TRUE(store().save(base, std::nullopt));
  for (const json& row : table.at("readRefusals")) {
    SCOPED_TRACE(row.at("case").get<std::string>());
    auto read = store().read(row.at("id").get<std::string>());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error, text_of(row));
  }
}

}  // namespace

// The website page commands through the headless dispatcher: the locks and the
// open-vault checks around the website store, the expected vault, and the page
// argument in both of its forms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "app/commands/website.h"
#include "app/documents/vault_core.h"
#include "core/documents/document_service.h"
#include "core/rpc/dispatcher.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/website/page.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vault_state.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_test::Headless;
using quillo_test::TempDir;
namespace website = quillo_core::website;

// The letters are in lower case because the store refuses the same UUID in capitals.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOriginal = "<html><body><h1>Hi</h1></body></html>";

// A new page's JSON, as the front end sends it.
json page_json(const std::string& id = kId, std::uint64_t revision = 0) {
  website::WebsitePage p;
  p.id = id;
  p.url = "https://example.com/";
  p.title = "Home";
  // The draft is a document of its own under `.quillo/websites`, while the page's record is a JSON
  // file under `.quillo/website`. The two folder names differ by one letter.
  p.doc_id = ".quillo/websites/" + id + ".html";
  p.original_html = kOriginal;
  // The suggestions below carry this same hash, so they belong to the page's original text.
  p.source_hash = website::source_hash(kOriginal);
  p.draft_html = "<h1>Hi</h1>";
  p.draft_revision = revision;
  p.targets = {{"t1", "h1", {0}, "Hi", "Hi"}};
  // One suggestion is pending and one is rejected, so a test can see that a changed draft makes
  // only the first one stale.
  p.suggestions = {{"s1", id, "content", "t1", p.source_hash, 0, "Hi", "Hello", "warmer", "pending"},
                   {"s2", id, "content", "t1", p.source_hash, 0, "Hi", "Hey", "shorter", "rejected"}};
  p.created_at = 1;
  p.updated_at = 2;
  return json(website::write_page(p));
}

// Opens a fresh temporary vault for each test. `vault` is declared before `h`, so the application
// is destroyed first and its folder is still there while it shuts down. The constructor uses
// EXPECT because the ASSERT macros return from the function, which a constructor does not allow.
class WebsiteCommands : public ::testing::Test {
 protected:
  WebsiteCommands() {
    auto r = h.dispatch("open_vault", {{"path", vault.path().string()}});
    EXPECT_TRUE(r.ok()) << r.error_text();
  }

  fs::path record(const std::string& id = kId) const { return vault / (".quillo/website/" + id + ".json"); }

  TempDir vault;
  Headless h;
};

TEST(WebsiteCommandsClosed, EveryCommandNeedsAnOpenVault) {
  Headless h;
  TempDir folder;
  // No vault is opened here. The save names a real folder as its expected vault, which must
  // neither open that folder nor change the answer.
  const std::pair<const char*, json> calls[] = {
      {"website_list", json::object()},
      {"website_read", {{"id", kId}}},
      {"website_save", {{"page", page_json()}, {"expectedVault", folder.path().string()}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(h.dispatch(name, args).error_text(), "No vault open") << name;
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// The list itself makes the record folder. Opening a vault does not, as the test of the page
// argument shows when it finds none after a refused save.
TEST_F(WebsiteCommands, AFreshVaultListsNothingAndGetsBothFolders) {
  auto r = h.dispatch("website_list");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), json::array());
  EXPECT_TRUE(fs::is_directory(vault / ".quillo/website"));
  EXPECT_TRUE(fs::is_directory(vault / ".quillo/websites"));
}

TEST_F(WebsiteCommands, TheExpectedVaultMustBeTheOpenOne) {
  TempDir elsewhere;
  fs::create_directory_symlink(vault.path(), elsewhere / "link");
  struct Case {
    const char* name;
    json expected;  // the expectedVault value; a discarded value leaves the key out
    std::string error;
  };
  // The link and the trailing separator pass, so folders are compared by where they lead and not
  // by their spelling. A missing folder cannot be resolved, so its row gets the system's own
  // message and not the one about a changed folder.
  const Case cases[] = {
      {"absent", json(json::value_t::discarded), ""},
      {"null", nullptr, ""},
      {"a link to the vault", (elsewhere / "link").string(), ""},
      {"a trailing separator", vault.path().string() + "/", ""},
      {"another folder", elsewhere.path().string(), "The website folder changed; reopen the page"},
      {"a missing folder", (elsewhere / "gone").string(), std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char id[40];
    // Each row gets a new id, such as 00000000-0000-4000-8000-000000000001 for the first. Without
    // that, a record left by an earlier row would make the file checks below meaningless. The 36
    // characters and the closing zero fit in the 40 bytes.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
    json args = {{"page", page_json(id)}};
    if (!c.expected.is_discarded()) args["expectedVault"] = c.expected;
    auto r = h.dispatch("website_save", args);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(r.value()["id"], std::string(id));
      EXPECT_TRUE(fs::exists(record(id)));
    } else {
      EXPECT_EQ(r.error_text(), c.error);
      EXPECT_FALSE(fs::exists(record(id)));
    }
  }
}

TEST_F(WebsiteCommands, StoreRefusalsAreTheReply) {
  ASSERT_TRUE(h.dispatch("website_save", {{"page", page_json()}}).ok());
  // A null revision says that no record is expected yet, so it conflicts with the one just saved
  // even though the page is the same.
  EXPECT_EQ(h.dispatch("website_save", {{"page", page_json()}, {"expectedRevision", nullptr}}).error_text(),
            "Website revision conflict; reopen the page");
  EXPECT_EQ(h.dispatch("website_read", {{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}).error_text(),
            "Invalid website UUID");
  // A negative revision fails while the arguments are read, so the text names the argument and the
  // command and is not one of the store's own.
  EXPECT_EQ(h.dispatch("website_save", {{"page", page_json()}, {"expectedRevision", -1}}).error_text(),
            "invalid args `expectedRevision` for command `website_save`: invalid value: integer `-1`, expected u64");
}

TEST_F(WebsiteCommands, ThePageArgumentIsReadInEitherForm) {
  json extra = page_json();
  extra["note"] = "misspelt";
  auto refused = h.dispatch("website_save", {{"page", extra}});
  EXPECT_TRUE(refused.error_text().starts_with("invalid args `page` for command `website_save`: "))
      << refused.error_text();
  EXPECT_NE(refused.error_text().find("note"), std::string::npos) << refused.error_text();
  // The argument is refused before the store is opened, so not even the record folder appears.
  EXPECT_FALSE(fs::exists(vault / ".quillo/website"));

  // The array form: the 21 fields by position, absent ones as null.
  static constexpr const char* kKeys[] = {
      "design",         "remote",           "brand_context",  "schema_version", "id",          "url",
      "title",          "doc_id",           "original_html",  "draft_source_html", "section_frames", "section_undo",
      "source_hash",    "draft_html",       "draft_revision", "targets",        "suggestions", "frames",
      "warnings",       "created_at",       "updated_at"};
  const json object = page_json();
  json array = json::array();
  // The array is read by position, so `kKeys` has to follow the order of the record's fields. A
  // member that `write_page` left out still needs its place, which null fills.
  for (const char* key : kKeys) array.push_back(object.contains(key) ? object[key] : json(nullptr));
  array[10] = json::array();  // section_frames may not be null
  ASSERT_EQ(array.size(), 21u);
  auto saved = h.dispatch("website_save", {{"page", array}});
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  json expected = object;
  // The time of the update is taken from the reply because the save may set it. The rest must
  // equal the object form, so both forms lead to the same stored page.
  expected["updated_at"] = saved.value()["updated_at"];
  EXPECT_EQ(saved.value(), expected);
}

// A save of what the page changed: the members it names as unchanged come from the
// record as stored, and the answer leaves out those the save kept.
TEST_F(WebsiteCommands, ASaveOfTheChangedMembersTakesTheRestFromTheStoredRecord) {
  ASSERT_TRUE(h.dispatch("website_save", {{"page", page_json()}}).ok());
  // `next` is the whole page the test expects in the end, and `changed` is what is sent: the same
  // page at revision 1 without two members that the stored record already holds.
  json next = page_json(kId, 1);
  next["draft_html"] = "<h1>Hey</h1>";
  next["suggestions"] = json::array();
  json changed = next;
  changed.erase("original_html");
  changed.erase("targets");
  const json unchanged = {"original_html", "targets"};

  // Refused, with nothing written: a record at another revision than the one expected,
  // a name the page also sent or that is the id, and the members alone without names.
  const std::pair<json, std::string> refusals[] = {
      {{{"page", changed}, {"expectedRevision", 1}, {"unchanged", unchanged}}, "Website revision conflict; reopen the page"},
      {{{"page", changed}, {"expectedRevision", 0}, {"unchanged", {"original_html", "draft_html"}}},
       "invalid args `unchanged` for command `website_save`: draft_html is not a member the stored page holds and the "
       "page left out"},
      {{{"page", changed}, {"expectedRevision", 0}, {"unchanged", {"id"}}},
       "invalid args `unchanged` for command `website_save`: id is not a member the stored page holds and the page "
       "left out"},
      {{{"page", changed}, {"expectedRevision", 0}}, "invalid args `page` for command `website_save`: "},
  };
  // Comparing only the start of the text lets the last row leave open how the reader words a
  // missing member. The read after each refusal proves that the record is still at revision 0,
  // which the save after the loop relies on.
  for (const auto& [args, text] : refusals) {
    auto refused = h.dispatch("website_save", args);
    EXPECT_TRUE(refused.error_text().starts_with(text)) << refused.error_text();
    EXPECT_EQ(h.dispatch("website_read", {{"id", kId}}).value()["draft_revision"], 0);
  }

  auto saved = h.dispatch("website_save", {{"page", changed}, {"expectedRevision", 0}, {"unchanged", unchanged}});
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_FALSE(saved.value().contains("original_html"));
  EXPECT_FALSE(saved.value().contains("targets"));
  EXPECT_EQ(saved.value()["draft_html"], "<h1>Hey</h1>");
  json read = h.dispatch("website_read", {{"id", kId}}).value();
  // The two members left out of the save must come back here from the stored record, equal to
  // those of the first save.
  next["updated_at"] = read["updated_at"];
  EXPECT_EQ(read, next);
}

TEST_F(WebsiteCommands, ADocumentWriteOfTheDraftIsFoldedIntoTheNextRead) {
  ASSERT_TRUE(h.dispatch("website_save", {{"page", page_json()}}).ok());
  // This goes through the ordinary document command, so the page's record does not learn of the
  // edit. The next read has to notice that the draft file differs from the record.
  auto written =
      h.dispatch("write_doc", {{"id", std::string(".quillo/websites/") + kId + ".html"}, {"raw", "<h1>Edited</h1>"}});
  ASSERT_TRUE(written.ok()) << written.error_text();

  auto read = h.dispatch("website_read", {{"id", kId}});
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(read.value()["draft_html"], "<h1>Edited</h1>");
  // The revision rises from 0 to 1 as if the page had saved the edit, so a save that still expects
  // revision 0 would conflict.
  EXPECT_EQ(read.value()["draft_revision"], 1);
  EXPECT_EQ(read.value()["suggestions"][0]["status"], "stale");
  EXPECT_EQ(read.value()["suggestions"][1]["status"], "rejected");

  auto listed = h.dispatch("website_list");
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  // The list gives a summary without the page's texts. Its time equals the one from the read
  // before it, so listing does not count the same edit a second time.
  EXPECT_EQ(listed.value(), json::parse(R"([{"id":")" + std::string(kId) +
                                        R"(","url":"https://example.com/","title":"Home","doc_id":".quillo/websites/)" +
                                        kId + R"(.html","draft_revision":1,"updated_at":)" +
                                        read.value()["updated_at"].dump() + "}]"));
}

// An agent's tool call that comes while a save holds the draft waits for the draft's
// own check and write: it is answered before the save writes the page's record.
TEST_F(WebsiteCommands, ASaveInProgressLeavesTheVaultToTheAgentsTools) {
  ASSERT_TRUE(h.dispatch("website_save", {{"page", page_json()}}).ok());
  const std::string before = quillo_test::read_file(record());
  vault.write("notes.md", "# Notes\n");
  // The second half of the channel goes unused but has to stay alive, so it is bound to a name
  // that lasts to the end of the test.
  auto [events, unused] = quillo_core::rpc::stream_channel();
  quillo_core::rpc::Dispatcher tools(h.services().documents->pinned(), std::move(events));
  const json call = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tool.read_document"}, {"params", {{"id", "notes.md"}}}};

  // The tool call reaches the vault inside the span, and the save goes on only once
  // the call has been answered, or after a minute without its answer.
  const auto& documents = *h.services().documents;
  const website::WriteSpan held = draft_write_span(documents, *documents.root());
  // These are declared before `span` because it fills them through references while the save runs.
  std::future<std::optional<std::string>> read;
  bool answered = false;
  std::string record_then;
  const website::WriteSpan span = [&](const std::function<void()>& check_and_write) {
    held([&] {
      // `std::launch::async` is needed for a real second thread: a deferred call would start only
      // at `get`, and the wait below would never find it ready.
      read = std::async(std::launch::async, [&] { return tools.handle_line(quillo_core::util::dump(call)); });
      check_and_write();
    });
    // The wait comes after `held` has returned. Inside it, the tool call would be waiting for the
    // vault while this thread waited for the tool call, until the minute ran out.
    answered = read.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    record_then = quillo_test::read_file(record());
  };
  Reply saved = with_website_store(documents, nullptr, [&](const website::WebsiteStore&) {
    // The store handed to the callback is ignored, and a second one is opened on the same root so
    // that its save runs through the watching span.
    auto store = website::WebsiteStore::open(*documents.root(), span);
    if (!store) return Reply::error_text(store.error);
    website::WebsitePage page = quillo_core::util::read_record_value(page_json(kId, 1), website::read_page);
    page.draft_html = "<h1>Hi there</h1>";
    // The page carries revision 1 and the save expects 0 in the stored record, the step an
    // ordinary save of an edited draft takes.
    auto written = store->save(std::move(page), 0);
    return written ? Reply::null() : Reply::error_text(written.error);
  });
  EXPECT_TRUE(saved.ok()) << saved.json_text;
  EXPECT_TRUE(answered);
  EXPECT_TRUE(record_then == before) << "the record was written before the tool call was answered";
  auto reply = read.get();
  EXPECT_TRUE(reply && json::parse(*reply)["result"]["raw"] == "# Notes\n");
  json page = h.dispatch("website_read", {{"id", kId}}).value();
  EXPECT_EQ(page["draft_html"], "<h1>Hi there</h1>");
  EXPECT_EQ(page["draft_revision"], 1);
}

TEST_F(WebsiteCommands, AnAppliedAgentEditWaitsOutASavesDraftCheckAndWrite) {
  ASSERT_TRUE(h.dispatch("website_save", {{"page", page_json()}}).ok());
  auto [events, unused] = quillo_core::rpc::stream_channel();
  quillo_core::rpc::Dispatcher tools(h.services().documents->pinned(), std::move(events));
  const std::string draft_id = std::string(".quillo/websites/") + kId + ".html";
  json propose = {{"id", 1},
                  {"jsonrpc", "2.0"},
                  {"method", "tool.propose_edit"},
                  {"params", {{"doc_id", draft_id}, {"old_text", "Hi"}, {"new_text", "Hello"}}}};
  // Proposing leaves the draft as it is; the edit from "Hi" to "Hello" is made only when the
  // proposal is applied.
  auto proposed = tools.handle_line(quillo_core::util::dump(propose));
  ASSERT_TRUE(proposed);
  const std::uint64_t proposal = json::parse(*proposed)["result"]["proposal_id"].get<std::uint64_t>();

  // The page accepts the agent's edit just as a save reaches its draft check: the
  // edit waits for the vault lock, which the span holds, and lands after the write.
  const auto& documents = *h.services().documents;
  const website::WriteSpan held = draft_write_span(documents, *documents.root());
  std::future<quillo_core::util::Outcome<quillo_core::vault::Document>> applied;
  // Starts as true so that the test fails if the span never runs.
  bool vault_free = true;
  const website::WriteSpan span = [&](const std::function<void()>& check_and_write) {
    held([&] {
      applied = std::async(std::launch::async, [&] { return documents.apply_proposal(proposal); });
      // The probe has a thread of its own because this one is inside the span. Its answer is
      // awaited before the write, so it describes the lock while the span holds it.
      vault_free = std::async(std::launch::async, [&] {
                     return quillo_test::vault_lock_free(h.services().documents->pinned());
                   }).get();
      check_and_write();
    });
  };
  auto store = website::WebsiteStore::open(*documents.root(), span);
  ASSERT_TRUE(store);
  website::WebsitePage page = quillo_core::util::read_record_value(page_json(kId, 1), website::read_page);
  page.draft_html = "<h1>Hi there</h1>";
  auto saved = store->save(std::move(page), 0);
  EXPECT_TRUE(saved) << saved.error;
  EXPECT_FALSE(vault_free);
  // The applied text contains " there", which only the save brought in, so the edit was made on
  // the draft after the write. Made before it, the edit would have turned "<h1>Hi</h1>" into
  // "<h1>Hello</h1>".
  EXPECT_EQ(applied.get()->raw, "<h1>Hello there</h1>");
  EXPECT_EQ(h.dispatch("website_read", {{"id", kId}}).value()["draft_html"], "<h1>Hello there</h1>");
}

TEST_F(WebsiteCommands, ADraftSpanForAFolderNoLongerOpenNeverRuns) {
  TempDir other;
  bool ran = false;
  try {
    // The span is made and run in one statement, so the refusal may come from either step. What
    // counts is that the callback does not run.
    draft_write_span(*h.services().documents, other.path())([&] { ran = true; });
    ADD_FAILURE() << "the span ran for another folder";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The website folder changed; reopen the page");
  }
  EXPECT_FALSE(ran);
}

TEST_F(WebsiteCommands, APoisonedVaultLockIsRefused) {
  quillo_test::poison_vault(h.services().documents->pinned());
  // A poisoned lock has to come back as an ordinary error reply, for the list as well as for a
  // read.
  EXPECT_EQ(h.dispatch("website_list").error_text(), "Vault lock poisoned");
  EXPECT_EQ(h.dispatch("website_read", {{"id", kId}}).error_text(), "Vault lock poisoned");
}

}  // namespace

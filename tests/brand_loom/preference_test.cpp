// The two company preferences of a document on a temporary vault: what each set
// checks before it writes, in its own order and words, what it stores, and what
// each read accepts back.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/brand_loom/preference.h"
#include "core/company/error.h"
#include "core/connected_workflow/preference.h"
#include "core/state/state.h"
#include "core/util/uuid.h"
#include "tests/support/errors.h"
#include "tests/support/fake_brand_loom.h"
#include "tests/support/temp_dir.h"

namespace {

namespace bl = quillo_core::brand_loom;
namespace company = quillo_core::company;
namespace cw = quillo_core::connected_workflow;
using quillo_core::orvane::QuilloConnection;

// The default has both scopes. brand:read is the one the two sets ask for, so a test drops it to
// be refused.
QuilloConnection connection(std::string id = "conn-1", std::string org = "org-1",
                            std::vector<std::string> scopes = {"sites:read", "brand:read"}) {
  return {std::move(id), {"user-1", "Ada"}, {std::move(org), "Acme"}, std::move(scopes)};
}

// "" when `f` succeeds, else its error text.
std::string error(const std::function<void()>& f) { return quillo_test::error_text<company::BrandLoomError>(f); }

// A vault with a.md and a service that accepts any site. The callback for the connection captures
// `this`, so a Vault is built in place and not copied.
struct Vault {
  quillo_test::TempDir dir;
  quillo_test::FakeBrandLoom service;
  std::deque<QuilloConnection> live;  // the connections the service answers, in turn

  Vault() {
    dir.write("a.md", "# A\n");
    service.on_connection = [this] {
      // An empty queue answers with the default connection. Otherwise the front is handed out and
      // removed, except that the last one stays and answers all further calls. With {A, B} the
      // first call gets A and later calls get B, which is how a test changes the connection in the
      // middle of a set.
      if (live.empty()) return connection();
      QuilloConnection next = live.front();
      if (live.size() > 1) live.pop_front();
      return next;
    };
    service.on_validate_workflow_site = [](std::string_view) {};
  }
  const std::filesystem::path& root() const { return dir.path(); }
  std::filesystem::path file(const std::string& key) const { return root() / ".quillo/state" / key; }
  // The stored bytes of a key, or "<none>".
  std::string stored(const std::string& key) const {
    // A missing file must be told apart from a stored null, which is what switching off writes.
    return std::filesystem::exists(file(key)) ? quillo_test::read_file(file(key)) : "<none>";
  }
  // Writes straight to the key's file, past the checks of set, so that a test can plant records
  // which set would refuse to make.
  void store(const std::string& key, const std::string& text) const { dir.write(".quillo/state/" + key, text); }

  // Returns the error text, or an empty string when the set succeeded. A site of nullopt unbinds
  // the workflow.
  std::string bind(const std::string& id, std::optional<std::string> site = "site-1") {
    return error([&] { cw::set(root(), id, site, service); });
  }
  std::string brand(const std::string& id, bool on = true) {
    // bl::set is handed its connection and asks the service for nothing, so the front of `live` is
    // used here without being removed.
    return error([&] { bl::set(root(), id, on ? std::optional(live.empty() ? connection() : live.front()) : std::nullopt); });
  }
};

TEST(CompanyPreferences, NeverSetIsNullAndSwitchingOffStoresNull) {
  Vault v;
  EXPECT_EQ(bl::read(v.root(), "a.md"), std::nullopt);
  EXPECT_EQ(cw::read(v.root(), "a.md"), std::nullopt);
  // No set has run yet, so the two reads made the state folder themselves. That is why a read can
  // also fail because the folder cannot be created.
  EXPECT_TRUE(std::filesystem::is_directory(v.root() / ".quillo/state"));

  EXPECT_EQ(bl::set(v.root(), "a.md", connection())->organization_id, "org-1");
  EXPECT_EQ(bl::set(v.root(), "a.md", std::nullopt), std::nullopt);
  // Switching off keeps the file and stores null in it. Reads treat that like a missing file.
  EXPECT_EQ(v.stored(bl::key("a.md")), "null");
  EXPECT_EQ(cw::set(v.root(), "a.md", std::nullopt, v.service), std::nullopt);
  EXPECT_EQ(v.stored(cw::key("a.md")), "null");
  EXPECT_TRUE(v.service.calls().empty());  // unbinding asks nothing of the service
  EXPECT_EQ(bl::read(v.root(), "a.md"), std::nullopt);
  EXPECT_EQ(cw::read(v.root(), "a.md"), std::nullopt);
}

TEST(CompanyPreferences, EachSetStoresACompactRecordWithANewRevision) {
  Vault v;
  auto first = bl::set(v.root(), "a.md", connection());
  auto second = bl::set(v.root(), "a.md", connection());
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(quillo_core::util::is_lower_uuid(first->revision));
  EXPECT_NE(first->revision, second->revision);
  // The revisions are known to differ, so one is copied over the other to let the comparison below
  // cover the remaining fields.
  second->revision = first->revision;
  EXPECT_EQ(*first, *second);
  // `first` now holds the record of the second set, which replaced the earlier one on disk.
  first = bl::read(v.root(), "a.md");
  // The exact bytes matter here: no spaces, and the members in this order.
  EXPECT_EQ(v.stored(bl::key("a.md")),
            R"({"document_id":"a.md","organization_id":"org-1","organization_name":"Acme","revision":")" +
                first->revision + R"("})");

  auto bound = cw::set(v.root(), "a.md", "site-1", v.service);
  auto again = cw::set(v.root(), "a.md", "site-1", v.service);
  ASSERT_TRUE(bound && again);
  EXPECT_NE(bound->revision, again->revision);
  again->revision = bound->revision;
  EXPECT_EQ(*bound, *again);
  // Each set asks for the connection, checks the site, then asks for the connection again to see
  // that it did not change in between. Two sets make six calls.
  EXPECT_EQ(v.service.calls(), (std::vector<std::string>{"connection", "validate_workflow_site site-1", "connection",
                                                         "connection", "validate_workflow_site site-1", "connection"}));
  const auto read = cw::read(v.root(), "a.md");
  EXPECT_EQ(v.stored(cw::key("a.md")), R"({"document_id":"a.md","organization_id":"org-1","organization_name":"Acme",)"
                                       R"("site_id":"site-1","revision":")" + read->revision + R"("})");
  // The two keys are independent.
  EXPECT_EQ(bl::read(v.root(), "a.md"), first);
}

TEST(CompanyPreferences, AnyIdGivesAValidKey) {
  Vault v;
  // Whatever the id looks like, the key holds 64 hex digits in its place, so blanks, capitals and
  // bytes outside ASCII do not get into the stored path.
  const std::regex brand_key("document-context/[0-9a-f]{64}/brand-loom");
  const std::regex workflow_key("document-context/[0-9a-f]{64}/company-workflow");
  for (std::string id : {"Notes/My Draft.MD.md", "caf\xC3\xA9/\xE6\x97\xA5\xE8\xAE\xB0.html"}) {
    SCOPED_TRACE(id);
    // Both sets insist on a saved document, so the file has to exist first.
    v.dir.write(id, "x");
    EXPECT_TRUE(std::regex_match(bl::key(id), brand_key));
    EXPECT_TRUE(std::regex_match(cw::key(id), workflow_key));
    EXPECT_EQ(v.brand(id), "");
    EXPECT_EQ(v.bind(id), "");
    // The key cannot be turned back into an id, so the record carries the id as it was given.
    EXPECT_EQ(bl::read(v.root(), id)->document_id, id);
    EXPECT_EQ(cw::read(v.root(), id)->document_id, id);
  }
}

TEST(CompanyPreferences, EachSetChecksInItsOwnOrderAndWritesNothingOnFailure) {
  // The longest site id accepted. The next longer one, 257 bytes, is refused before the service is
  // asked.
  const std::string site256(256, 's');
  const QuilloConnection unscoped = connection("conn-1", "org-1", {"sites:read"});
  // Several cases break two rules at once to show which is checked first. With a missing root and
  // a bad id, Brand Loom complains about the root and the workflow about the id. Brand Loom
  // accepts a canvas frame, while the workflow wants the original document. Both want a saved
  // document even for switching off. `calls` shows whether the service was reached.
  struct Case {
    std::string name;
    std::function<std::string(Vault&)> run;
    std::string error;
    std::vector<std::string> calls;
  } cases[] = {
      {"brand: missing root before a bad id",
       [](Vault& v) { return error([&] { bl::set(v.root() / "gone", "../x.md", connection()); }); },
       "Workspace is unavailable.", {}},
      {"brand: bad id", [](Vault& v) { return v.brand("../x.md"); }, "Invalid document.", {}},
      {"brand: missing document", [](Vault& v) { return v.brand("b.md"); },
       "Open a saved document before enabling Brand Loom.", {}},
      {"brand: missing document, switching off", [](Vault& v) { return v.brand("b.md", false); },
       "Open a saved document before enabling Brand Loom.", {}},
      {"brand: no brand:read",
       [&](Vault& v) { return error([&] { bl::set(v.root(), "a.md", unscoped); }); },
       "Reconnect Orvane with brand context access.", {}},
      {"brand: a canvas frame", [](Vault& v) { return v.brand(".quillo/canvas/my-draft/frame-1.md"); }, "", {}},
      {"workflow: bad id before the root",
       [](Vault& v) { return error([&] { cw::set(v.root() / "gone", "../x.md", "s", v.service); }); },
       "Invalid document.", {}},
      {"workflow: a canvas frame", [](Vault& v) { return v.bind(".quillo/canvas/my-draft/frame-1.md"); },
       "Choose the original saved document for company context.", {}},
      {"workflow: missing root",
       [](Vault& v) { return error([&] { cw::set(v.root() / "gone", "a.md", "s", v.service); }); },
       "Workspace unavailable.", {}},
      {"workflow: missing document, unbinding", [](Vault& v) { return v.bind("b.md", std::nullopt); },
       "Save the document before choosing its company workflow.", {}},
      {"workflow: site of 256 bytes", [&](Vault& v) { return v.bind("a.md", site256); }, "",
       {"connection", "validate_workflow_site " + site256, "connection"}},
      {"workflow: site of 257 bytes", [&](Vault& v) { return v.bind("a.md", site256 + "s"); },
       "Choose an available site.", {}},
      {"workflow: site with a tab", [](Vault& v) { return v.bind("a.md", "site\t1"); }, "Choose an available site.", {}},
      {"workflow: empty site", [](Vault& v) { return v.bind("a.md", ""); }, "Choose an available site.", {}},
      {"workflow: no brand:read",
       [&](Vault& v) {
         // One entry answers every call, but the set stops at the first, before the site is
         // checked.
         v.live = {unscoped};
         return v.bind("a.md");
       },
       "Reconnect with company context access.", {"connection"}},
      {"workflow: the connection fails",
       [](Vault& v) {
         // The return type is needed because the body only throws. The service's text comes
         // through unchanged.
         v.service.on_connection = [] () -> QuilloConnection { throw company::BrandLoomError("Connect Orvane to continue"); };
         return v.bind("a.md");
       },
       "Connect Orvane to continue", {"connection"}},
      {"workflow: a site outside the workspace",
       [](Vault& v) {
         // The site is refused between the two connection requests, so the second one does not
         // happen.
         v.service.on_validate_workflow_site = [](std::string_view) {
           throw company::BrandLoomError("Choose a site from the current Orvane workspace.");
         };
         return v.bind("a.md");
       },
       "Choose a site from the current Orvane workspace.", {"connection", "validate_workflow_site site-1"}},
      {"workflow: another organization the second time",
       [](Vault& v) {
         // The first answer passes all checks. The second names another organization, and the set
         // must give up instead of saving a site under the wrong one.
         v.live = {connection(), connection("conn-1", "org-2")};
         return v.bind("a.md");
       },
       "Orvane connection changed while choosing the company site.",
       {"connection", "validate_workflow_site site-1", "connection"}},
      {"workflow: another connection the second time, its scopes not tested",
       [](Vault& v) {
         // The second answer has another id and no scopes at all. The text is the one for a
         // changed connection, not the one for missing access, so the comparison of identities
         // decides.
         v.live = {connection(), connection("conn-2", "org-1", {})};
         return v.bind("a.md");
       },
       "Orvane connection changed while choosing the company site.",
       {"connection", "validate_workflow_site site-1", "connection"}},
      {"workflow: the second connection without brand:read is not tested again",
       [](Vault& v) {
         // Id and organization are unchanged, so the set succeeds: brand:read is required of the
         // first answer, while the second is compared by identity.
         v.live = {connection(), connection("conn-1", "org-1", {})};
         return v.bind("a.md");
       },
       "", {"connection", "validate_workflow_site site-1", "connection"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vault v;
    // The frame has to exist, or its cases would fail as a missing document. Writing it creates
    // .quillo but not .quillo/state, so the check at the end still holds.
    v.dir.write(".quillo/canvas/my-draft/frame-1.md", "frame");
    EXPECT_EQ(c.run(v), c.error);
    EXPECT_EQ(v.service.calls(), c.calls);
    // Cases that succeed have written a record, so the check for an untouched vault does not apply
    // to them.
    if (c.error.empty()) continue;
    // Nothing was written: not even the state folder exists.
    EXPECT_FALSE(std::filesystem::exists(v.root() / ".quillo/state"));
  }
}

TEST(CompanyPreferences, AFailingSetLeavesTheStoredBytesAsTheyWere) {
  Vault v;
  ASSERT_EQ(v.brand("a.md"), "");
  ASSERT_EQ(v.bind("a.md"), "");
  // Copies of the bytes of two valid records, to be compared after each set has failed.
  const std::string brand = v.stored(bl::key("a.md")), workflow = v.stored(cw::key("a.md"));
  EXPECT_EQ(error([&] { bl::set(v.root(), "a.md", connection("c", "org-1", {})); }),
            "Reconnect Orvane with brand context access.");
  // The default connection comes first and conn-2 second, so the set fails at its last check. It
  // also asks for site-2, so a record written too early would show in the comparison below.
  v.live = {connection(), connection("conn-2")};
  EXPECT_EQ(v.bind("a.md", "site-2"), "Orvane connection changed while choosing the company site.");
  EXPECT_EQ(v.stored(bl::key("a.md")), brand);
  EXPECT_EQ(v.stored(cw::key("a.md")), workflow);
}

TEST(CompanyPreferences, StoreFailuresHaveEachOperationsWords) {
  Vault v;
  // A file where the private folder belongs: the state folder cannot be made.
  v.dir.write(".quillo", "not a folder");
  // One cause, three texts: Brand Loom says the same for set and read, while the workflow words
  // its two operations differently. A caller that matches on the text has to know each of them.
  EXPECT_EQ(v.brand("a.md"), "Could not open document context preferences.");
  EXPECT_EQ(error([&] { bl::read(v.root(), "a.md"); }), "Could not open document context preferences.");
  EXPECT_EQ(v.bind("a.md"), "Document preferences unavailable.");
  EXPECT_EQ(error([&] { cw::read(v.root(), "a.md"); }), "Document preferences are unavailable.");

  // A folder at the key's path: reading and writing it fail.
  Vault w;
  // The state folder opens normally here, and just the record itself cannot be read or replaced.
  // Set and read therefore have separate texts, for saving and for reading.
  std::filesystem::create_directories(w.file(bl::key("a.md")));
  std::filesystem::create_directories(w.file(cw::key("a.md")));
  EXPECT_EQ(w.brand("a.md"), "Could not save document context preferences.");
  EXPECT_EQ(error([&] { bl::read(w.root(), "a.md"); }), "Could not read document context preferences.");
  EXPECT_EQ(w.bind("a.md"), "Could not save company workflow preference.");
  EXPECT_EQ(error([&] { cw::read(w.root(), "a.md"); }), "Could not read company workflow preference.");

  // An empty id, an absolute path, another extension and a path with a parent step. The last would
  // still end inside the vault, yet it is refused for its form.
  for (std::string id : {"", "/a.md", "a.txt", "a/../b.md"}) {
    EXPECT_EQ(error([&] { bl::read(w.root(), id); }), "Invalid document context identity.") << id;
    EXPECT_EQ(error([&] { cw::read(w.root(), id); }), "Invalid document identity.") << id;
  }
}

// There are two grades of refusal. Text that is not JSON, or has an extra, repeated or wrongly
// typed member, is unreadable. A well-formed record with a wrong value, such as another document
// or a revision that is no UUID, gets the text about another document.
TEST(CompanyPreferences, ReadsAcceptOnlyWellFormedRecordsOfTheirOwnDocument) {
  const std::string uuid = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  // Supplies the members that stay the same, so a case adds just the name and the revision. `rest`
  // goes in as raw JSON without braces.
  auto brand = [](const std::string& rest) { return R"({"document_id":"a.md","organization_id":"org-1",)" + rest + "}"; };
  auto workflow = [](const std::string& rest) {
    return R"({"document_id":"a.md","organization_id":"org-1","site_id":"site-1",)" + rest + "}";
  };
  // It ends in a comma so that a revision can follow, and it can be added twice for the repeated
  // key.
  const std::string name = R"("organization_name":"Acme",)";
  const std::string unreadable_brand = "Saved Brand Loom preference is unreadable. Choose it again in Document context.";
  const std::string other_brand = "Saved Brand Loom context belongs to another document or is invalid.";
  const std::string unreadable_workflow = "Choose the company workflow again in Document context.";
  const std::string other_workflow = "Company workflow is bound to another document.";
  // Each case tries the same flaw on both records, and they differ in one point: an empty
  // organization name or one with a tab is accepted for Brand Loom and refused for the workflow.
  // The revision may be in upper case, in braces or a URN, although set writes plain lower case.
  struct Case {
    std::string name, brand_text, brand_error, workflow_text, workflow_error;  // error "" = read back
  } cases[] = {
      {"valid", brand(name + R"("revision":")" + uuid + "\""), "", workflow(name + R"("revision":")" + uuid + "\""), ""},
      {"revision in upper case", brand(name + R"("revision":"1B4E28BA-2FA1-41D2-883F-0016D3CCA427")"), "",
       workflow(name + R"("revision":"1B4E28BA-2FA1-41D2-883F-0016D3CCA427")"), ""},
      {"revision in braces", brand(name + R"("revision":"{)" + uuid + "}\""), "",
       workflow(name + R"("revision":"{)" + uuid + "}\""), ""},
      {"revision as a URN", brand(name + R"("revision":"urn:uuid:)" + uuid + "\""), "",
       workflow(name + R"("revision":"urn:uuid:)" + uuid + "\""), ""},
      {"revision not a UUID", brand(name + R"("revision":"r1")"), other_brand, workflow(name + R"("revision":"r1")"),
       other_workflow},
      {"empty organization name", brand(R"("organization_name":"","revision":")" + uuid + "\""), "",
       workflow(R"("organization_name":"","revision":")" + uuid + "\""), other_workflow},
      {"organization name with a tab", brand(R"("organization_name":"A\tB","revision":")" + uuid + "\""), "",
       workflow(R"("organization_name":"A\tB","revision":")" + uuid + "\""), other_workflow},
      {"another document",
       R"({"document_id":"b.md","organization_id":"org-1","organization_name":"Acme","revision":")" + uuid + "\"}",
       other_brand,
       R"({"document_id":"b.md","organization_id":"org-1","organization_name":"Acme","site_id":"s","revision":")" +
           uuid + "\"}",
       other_workflow},
      {"an extra key", brand(name + R"("x":1,"revision":")" + uuid + "\""), unreadable_brand,
       workflow(name + R"("x":1,"revision":")" + uuid + "\""), unreadable_workflow},
      {"a repeated key", brand(name + name + R"("revision":")" + uuid + "\""), unreadable_brand,
       workflow(name + name + R"("revision":")" + uuid + "\""), unreadable_workflow},
      {"a number", brand(R"("organization_name":1,"revision":")" + uuid + "\""), unreadable_brand,
       workflow(R"("organization_name":1,"revision":")" + uuid + "\""), unreadable_workflow},
      {"trailing text", "null x", unreadable_brand, "null x", unreadable_workflow},
      {"not JSON", "{", unreadable_brand, "{", unreadable_workflow},
      {"null with white space", " null\n", "", " null\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vault v;
    v.store(bl::key("a.md"), c.brand_text);
    v.store(cw::key("a.md"), c.workflow_text);
    // An empty error says just that the read did not throw. For a stored null it returns nullopt,
    // which passes here too.
    EXPECT_EQ(error([&] { bl::read(v.root(), "a.md"); }), c.brand_error);
    EXPECT_EQ(error([&] { cw::read(v.root(), "a.md"); }), c.workflow_error);
  }
}

TEST(CompanyPreferences, OnlyTheWorkflowValueHasASizeLimit) {
  Vault v;
  const std::string record = R"({"document_id":"a.md","organization_id":"org-1","organization_name":"Acme",)"
                             R"("site_id":"site-1","revision":"1b4e28ba-2fa1-41d2-883f-0016d3cca427"})";
  // Blanks after the record keep it valid JSON and bring the file to exactly the limit. The limit
  // therefore counts stored bytes, padding included, and the limit itself is still allowed.
  const std::string at_limit = record + std::string(cw::kMaxStoredPreference - record.size(), ' ');
  v.store(cw::key("a.md"), at_limit);
  EXPECT_EQ(cw::read(v.root(), "a.md")->site_id, "site-1");
  // One blank more is refused, with a text of its own, although the record inside is the same.
  v.store(cw::key("a.md"), at_limit + " ");
  EXPECT_EQ(error([&] { cw::read(v.root(), "a.md"); }), "Company workflow preference is too large.");

  const std::string long_brand = R"({"document_id":"a.md","organization_id":"org-1","organization_name":"Acme",)"
                                 R"("revision":"1b4e28ba-2fa1-41d2-883f-0016d3cca427"})" + std::string(20000, ' ');
  // The Brand Loom record is read back despite 20000 blanks behind it.
  v.store(bl::key("a.md"), long_brand);
  EXPECT_EQ(bl::read(v.root(), "a.md")->organization_id, "org-1");
}

}  // namespace

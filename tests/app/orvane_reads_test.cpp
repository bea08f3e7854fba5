// The read commands of the workspace against the fake service: the addresses they
// ask for, what they refuse before sending, and the checks on what comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/orvane/orvane_state.h"
#include "core/orvane/brand_context.h"
#include "core/util/json.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/headless.h"
#include "tests/support/memory_credential_store.h"

namespace {

using quillo_app::json;
using namespace quillo_core::orvane;
using quillo_core::util::dump;
using quillo_core::util::record_text;
using quillo_core::util::EnvVars;
using quillo_test::FakeOrvane;
using quillo_test::FakeResponse;
using quillo_test::Headless;

// Also the prefix by which targets() below picks out requests, since the page, context and audit
// addresses all lie under it.
constexpr const char* kSites = "/api/quillo/v1/sites";

// A connected client over the fake service, driven through the command table.
struct Connected {
  // Declared first, so the application and its client are gone before the service they talk to.
  FakeOrvane orvane;
  std::shared_ptr<quillo_test::MemoryCredentialStore> store = std::make_shared<quillo_test::MemoryCredentialStore>();
  std::unique_ptr<Headless> h;

  Connected() {
    // The credentials are in the store before the client state is built over it, so the tests
    // start connected without a sign-in.
    orvane.seed_connection(*store, 4'000'000'000);
    h = std::make_unique<Headless>(
        nullptr, quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", orvane.origin()), store));
  }

  // The command's reply text, or its error text.
  std::string call(std::string_view name, const json& args = json::object()) {
    auto r = h->dispatch(name, args);
    return r.ok() ? r.reply.json_text : r.error_text();
  }
  // The status as it stands (orvane_status would refresh it first).
  quillo_core::orvane::OrvaneConnectionStatus status() { return h->orvane().client()->snapshot(); }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    // Requests outside the sites addresses, such as those for the connection, are left out, so the
    // counts below cover only what the read commands ask for.
    for (const auto& r : orvane.log()) {
      if (r.target.starts_with(kSites)) out.push_back(r.target);
    }
    return out;
  }
};

json site(int n) {
  return {{"id", "s" + std::to_string(n)}, {"name", "Site"}, {"url", "https://example.com"}, {"capabilities", json::array()}};
}

json summary(int n) {
  return {{"id", "p" + std::to_string(n)}, {"title", "T"}, {"url", "https://example.com/p"}, {"status", "ready"}};
}

TEST(OrvaneSitesCommand, AsksForOnePageAtATimeAndChecksTheCursorFirst) {
  Connected c;
  for (int n = 0; n < 5; ++n) c.orvane.seed_site(site(n));
  // Five sites at two a page make three replies: s0 and s1, s2 and s3, then s4 alone with a null
  // next_cursor.
  c.orvane.set_page_size(2);

  // Omitted and null are no cursor; each next_cursor leads on until there is none.
  std::vector<std::string> ids;
  json cursor = nullptr;
  // Three calls are enough; the limit of four keeps a cursor that never ends from looping forever,
  // and the extra request would then show in the targets.
  for (int call = 0; call < 4; ++call) {
    json args = call == 0 ? json::object() : json{{"cursor", cursor}};
    auto reply = json::parse(c.call("orvane_sites", args));
    for (const auto& s : reply["sites"]) ids.push_back(s["id"]);
    cursor = reply["next_cursor"];
    if (cursor.is_null()) break;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
  // The service's cursors are after=2 and after=4. Their equals sign goes out as %3D, so it is not
  // read as part of the query's own syntax.
  EXPECT_EQ(c.targets(), (std::vector<std::string>{kSites, "/api/quillo/v1/sites?cursor=after%3D2",
                                                    "/api/quillo/v1/sites?cursor=after%3D4"}));
  EXPECT_EQ(c.call("orvane_sites", {{"cursor", nullptr}}), c.call("orvane_sites"));

  // An empty cursor is a cursor, and a bad one: nothing is sent.
  const auto sent = c.orvane.log().size();
  EXPECT_EQ(c.call("orvane_sites", {{"cursor", ""}}), "Invalid Orvane cursor");
  EXPECT_EQ(c.orvane.log().size(), sent);

  // A cursor is sent encoded; one the service makes too long is returned, and
  // refused only when passed back.
  const std::string long_cursor(2049, 'k');
  c.orvane.script("GET", kSites, FakeResponse::json(200, dump(json{{"sites", json::array()}, {"next_cursor", long_cursor}})));
  // The scripted address has no query, yet it answers the request that carries a cursor. The
  // 2049-character next_cursor comes back uncut.
  EXPECT_EQ(c.call("orvane_sites", {{"cursor", "a=b&c"}}), R"({"sites":[],"next_cursor":")" + long_cursor + R"("})");
  EXPECT_EQ(c.targets().back(), "/api/quillo/v1/sites?cursor=a%3Db%26c");
  EXPECT_EQ(c.call("orvane_sites", {{"cursor", long_cursor}}), "Invalid Orvane cursor");
}

TEST(OrvaneListCommands, HoldAtMostOneHundredEntriesAndTheStatusCountsTheRequest) {
  Connected c;
  json sites = json::array(), pages = json::array();
  for (int n = 0; n < 101; ++n) {
    sites.push_back(site(n));
    pages.push_back(summary(n));
  }
  json hundred_sites = sites, hundred_pages = pages;
  // Index 100 is the 101st entry, so erasing it leaves exactly 100, the largest listing accepted.
  // The full arrays are one over.
  hundred_sites.erase(100);
  hundred_pages.erase(100);
  const std::string pages_path = "/api/quillo/v1/sites/s1/pages";
  // Each command is tried on both sides of the limit, with 100 entries and with 101. The key is
  // the name of the array in the reply, and an empty error means the listing must succeed.
  struct Case {
    std::string command, path, key;
    json entries;
    std::string error;  // "" for a reply
  } cases[] = {
      {"orvane_sites", kSites, "sites", hundred_sites, ""},
      {"orvane_sites", kSites, "sites", sites, "Orvane site inventory exceeds limit"},
      {"orvane_pages", pages_path, "pages", hundred_pages, ""},
      {"orvane_pages", pages_path, "pages", pages, "Orvane page inventory exceeds limit"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command + " " + std::to_string(k.entries.size()));
    // A failed request first, so that the status shows what the listing left.
    c.orvane.script("GET", k.path, FakeResponse::json(500, "{}"));
    // The siteId is needed only by orvane_pages. orvane_sites is given it as well and still
    // answers, which lets one loop serve both commands.
    c.call(k.command, {{"siteId", "s1"}});
    // Fatal, because "connected" at the end of the loop proves nothing unless the status was
    // "failed" before the listing.
    ASSERT_EQ(c.status().kind, "failed");

    c.orvane.script("GET", k.path, FakeResponse::json(200, dump(json{{k.key, k.entries}})));
    auto r = c.h->dispatch(k.command, {{"siteId", "s1"}});
    if (k.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(r.value()[k.key].size(), 100u);
    } else {
      EXPECT_EQ(r.error_text(), k.error);
    }
    // This holds for the refused listings too. The request itself succeeded and cleared the old
    // failure; the limit is a check on the reply and does not touch the status.
    EXPECT_EQ(c.status().kind, "connected");
    EXPECT_FALSE(c.status().error);
  }
}

TEST(OrvanePagesCommand, ChecksTheSiteFirstAndExplainsAMissingInventory) {
  Connected c;
  c.orvane.seed_site(site(1));
  // Only some fields are given. The title and address in the reply below are filled in by the fake
  // service, and the key extra must not reach the caller.
  c.orvane.seed_page("s1", {{"id", "p1"}, {"reason", "later"}, {"status", "unavailable"}, {"extra", 1}});

  // Both arguments are bad here and the identifier's error wins. With a good site the cursor is
  // refused next, and neither call sends anything.
  EXPECT_EQ(c.call("orvane_pages", {{"siteId", "."}, {"cursor", ""}}), "Invalid Orvane identifier");
  EXPECT_EQ(c.call("orvane_pages", {{"siteId", "s1"}, {"cursor", ""}}), "Invalid Orvane cursor");
  EXPECT_TRUE(c.targets().empty());

  EXPECT_EQ(c.call("orvane_pages", {{"siteId", "s1"}}),
            R"({"pages":[{"id":"p1","title":"Page p1","url":"https://www.example.com/p1","status":"unavailable",)"
            R"("can_import_url":false,"reason":"later"}],"next_cursor":null})");
  EXPECT_EQ(c.targets().back(), "/api/quillo/v1/sites/s1/pages");

  // A 404 gets its own text here, while the status keeps the request's.
  EXPECT_EQ(c.call("orvane_pages", {{"siteId", "no such site"}}),
            "Orvane's page inventory is unavailable for this site. You can still try its cloud audit.");
  // The site is unknown but its id is well formed, so the request does go out, with each space as
  // %20.
  EXPECT_EQ(c.targets().back(), "/api/quillo/v1/sites/no%20such%20site/pages");
  EXPECT_EQ(c.status().kind, "connected");
  EXPECT_EQ(c.status().error, "Orvane resource is unavailable");

  // Only a 404 is reworded as a missing inventory. A 403 keeps the general text, so the user is
  // not told to try the audit when access was denied.
  c.orvane.script("GET", "/api/quillo/v1/sites/s1/pages", FakeResponse::json(403, "{}"));
  EXPECT_EQ(c.call("orvane_pages", {{"siteId", "s1"}}), "Orvane denied access to this resource");
}

TEST(OrvanePageCommand, SendsTheIdsEncodedAndChecksTheReplyAgainstTheRawOnes) {
  Connected c;
  c.orvane.seed_site(site(1));
  // The slash in the id shows the two forms side by side: the address carries a%2Fb as one path
  // segment, while the reply is checked against and returned with the plain a/b.
  c.orvane.seed_page("s1", {{"id", "a/b"}, {"status", "unsupported"}, {"html", "<p>x</p>"}, {"warnings", {"w"}}});

  // Returned as received, whatever its status says of the HTML.
  EXPECT_EQ(c.call("orvane_page", {{"siteId", "s1"}, {"pageId", "a/b"}}),
            R"({"id":"a/b","title":"Page a/b","url":"https://www.example.com/a/b","status":"unsupported",)"
            R"("can_import_url":false,"site_id":"s1","organization_id":"org-1","html":"<p>x</p>",)"
            R"("source_revision":"rev-1","fetched_at":1700000000000,"capabilities":[],"warnings":["w"]})");
  EXPECT_EQ(c.targets().back(), "/api/quillo/v1/sites/s1/pages/a%2Fb");

  // A dot segment, an empty id and one of 513 characters, tried on the site or on the page. The
  // context test below accepts a site id of 512, so 513 is the first length refused.
  for (const json& args : {json{{"siteId", ".."}, {"pageId", "p"}}, json{{"siteId", "s1"}, {"pageId", ""}},
                           json{{"siteId", "s1"}, {"pageId", std::string(513, 'p')}}}) {
    EXPECT_EQ(c.call("orvane_page", args), "Invalid Orvane identifier") << args.dump().substr(0, 40);
  }
  // Still the one request made for a/b: none of the three bad pairs was sent.
  EXPECT_EQ(c.targets().size(), 1u);

  // Another site (only the letter case differs), page or organization.
  c.orvane.seed_site(site(2));
  c.orvane.seed_page("s2", {{"id", "q"}, {"organization_id", "org-2"}});
  // Builds a page with all its fields in place, so that only the site or page id can be the reason
  // for a refusal.
  auto reply = [](const char* site, const char* page) {
    return FakeResponse::json(200, dump(json{{"id", page}, {"title", "T"}, {"url", "u"}, {"status", "ready"},
                                             {"site_id", site}, {"organization_id", "org-1"},
                                             {"source_revision", "r"}, {"fetched_at", 1},
                                             {"capabilities", json::array()}, {"warnings", json::array()}}));
  };
  // Asked for s2 and answered with S2, so the comparison must respect letter case. The next one
  // asks for p2 and is answered with the page "other".
  c.orvane.script("GET", "/api/quillo/v1/sites/s2/pages/p", reply("S2", "p"));
  c.orvane.script("GET", "/api/quillo/v1/sites/s2/pages/p2", reply("s2", "other"));
  // p fails on the site, p2 on the page and q on the organization. All three give one text, and
  // the status stays connected because the requests themselves went through.
  for (const char* page : {"p", "p2", "q"}) {
    EXPECT_EQ(c.call("orvane_page", {{"siteId", "s2"}, {"pageId", page}}), "Orvane page identity mismatch") << page;
    EXPECT_EQ(c.status().kind, "connected");
    EXPECT_FALSE(c.status().error);
  }

  // A 404 keeps its plain text here.
  EXPECT_EQ(c.call("orvane_page", {{"siteId", "s1"}, {"pageId", "gone"}}), "Orvane resource is unavailable");
}

TEST(OrvaneContextCommand, ChecksTheSiteIdBeforeSendingAndTheReplysIdentityAfter) {
  Connected c;
  // The same three kinds of bad id as for the page: a dot segment, an empty one and one a
  // character too long.
  for (const std::string& site : {std::string(".."), std::string(), std::string(513, 's')}) {
    EXPECT_EQ(c.call("orvane_context", {{"siteId", site}}), "Invalid Orvane identifier") << site.size();
  }
  EXPECT_TRUE(c.targets().empty());

  // A context the website store would refuse is still handed out whole.
  const std::string site = "x y" + std::string(509, 's');
  // The site id is 3 + 509 = 512 characters, the longest accepted, and its space makes the encoded
  // address differ from the raw id.
  QuilloBrandContext big{site, "org-1", "ctx-1", 1, {}, {"gap"}};
  // 150 items of 61440 characters come to 9216000 characters of text, so a size limit or a cut on
  // the way would show in the comparison.
  for (int n = 0; n < 150; ++n) {
    big.items.push_back({"i" + std::to_string(n), "L", std::string(60 * 1024, 't'), std::nullopt, std::nullopt});
  }
  const std::string written = record_text(write_brand_context(big));
  // Seeded as parsed JSON but expected back as the text of write_brand_context, so the client has
  // to write the fields in the record's own order.
  c.orvane.seed_context(site, json::parse(written));
  EXPECT_EQ(c.call("orvane_context", {{"siteId", site}}), written);
  EXPECT_EQ(c.targets().back(), "/api/quillo/v1/sites/x%20y" + std::string(509, 's') + "/context");
  // The binding names the same site and organization as the context, and the context is still
  // refused. The read command applies no such test and hands it out.
  EXPECT_FALSE(validate_metadata(QuilloRemoteBinding{c.orvane.origin(), "conn-1", "org-1", site, "p", "r"}, big));

  // Another site (only the letter case differs) or organization.
  c.orvane.seed_context("s1", {{"site_id", "S1"}, {"organization_id", "org-1"}, {"revision", "r"}, {"fetched_at", 1},
                               {"items", json::array()}, {"gaps", json::array()}});
  // Here the site matches and only the organization differs from the connected org-1, so each half
  // of the identity is tested alone.
  c.orvane.seed_context("s2", {{"site_id", "s2"}, {"organization_id", "org-2"}, {"revision", "r"}, {"fetched_at", 1},
                               {"items", json::array()}, {"gaps", json::array()}});
  for (const char* other : {"s1", "s2"}) {
    EXPECT_EQ(c.call("orvane_context", {{"siteId", other}}), "Orvane context identity mismatch") << other;
    EXPECT_EQ(c.status().kind, "connected");
    EXPECT_FALSE(c.status().error);
  }

  // A key the record does not declare makes the reply unreadable.
  c.orvane.seed_context("s3", {{"site_id", "s3"}, {"organization_id", "org-1"}, {"revision", "r"}, {"fetched_at", 1},
                               {"items", {{{"id", "i"}, {"label", ""}, {"text", ""}, {"extra", 1}}}},
                               {"gaps", json::array()}});
  // The undeclared key sits inside an item, not at the top, so the strictness reaches the nested
  // records. The whole reply is refused rather than the one item dropped.
  EXPECT_EQ(c.call("orvane_context", {{"siteId", "s3"}}), "Invalid Orvane response");
}

}  // namespace

namespace {

TEST(OrvaneAuditCommand, SendsTheSiteEncodedAndRepliesInDeclaredOrderWithNulls) {
  Connected c;
  // Holds both a space and a slash. The client must send them as %20 and %2F, yet find the raw id
  // in the reply's site_id.
  const std::string site = "a b/c";
  // The summary comes unordered and the optional values left out.
  const std::string sent =
      R"({"warnings":[],"audit":{"id":"r1","status":"completed","website_url":"https://e.com","created_at":"c",)"
      R"("scores":{"site":1},"counts":[1,1,1,0,0],"summary":{"z":1,"a":{"y":2,"b":3}},"pages":[],)"
      R"("recommendations":[]},"fetched_at":5,"organization_id":"org-1","site_id":"a b/c"})";
  // The counts go in as the array [1,1,1,0,0] and come out as named fields in that order: total 1,
  // scanned 1, completed 1, failed 0, recommendations 0. A score of 1 is written as 1.0, the
  // absent scores and completed_at become null, and the free-form summary is sorted by key at both
  // levels, a before z and b before y.
  c.orvane.seed_audit(site, json::parse(sent));
  EXPECT_EQ(c.call("orvane_audit", {{"siteId", site}}),
            R"({"site_id":"a b/c","organization_id":"org-1","fetched_at":5,"audit":{"id":"r1","status":"completed",)"
            R"("website_url":"https://e.com","created_at":"c","completed_at":null,)"
            R"("scores":{"site":1.0,"seo":null,"geo":null},"counts":{"total_pages":1,"scanned_pages":1,)"
            R"("completed_pages":1,"failed_pages":0,"total_recommendations":0},"summary":{"a":{"b":3,"y":2},"z":1},)"
            R"("pages":[],"recommendations":[]},"warnings":[]})");
  EXPECT_EQ(c.targets().back(), "/api/quillo/v1/sites/a%20b%2Fc/audit");

  // Another organization: refused, while the status shows the request's success.
  c.orvane.seed_audit("s2", {{"site_id", "s2"}, {"organization_id", "org-2"}, {"fetched_at", 1},
                             {"warnings", json::array()}});
  EXPECT_EQ(c.call("orvane_audit", {{"siteId", "s2"}}), "Orvane audit identity mismatch");
  EXPECT_EQ(c.status().kind, "connected");
  EXPECT_FALSE(c.status().error);
  // Refused as an identifier, because a dot segment in an address would point to another resource
  // than the site's audit.
  EXPECT_EQ(c.call("orvane_audit", {{"siteId", ".."}}), "Invalid Orvane identifier");
  // Without a siteId the test asks only for some text in answer; the wording is left open.
  EXPECT_NE(c.call("orvane_audit", json::object()), "");
}

}  // namespace

// The company data requests against the fake service: what goes into the address,
// what is refused before sending, and the checks of each reply against the request
// and the connection that fetched it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/orvane/client.h"
#include "core/util/json.h"
#include "core/util/unicode.h"
#include "tests/support/company_records.h"
#include "tests/support/seeded_orvane.h"

namespace {

using namespace quillo_core::orvane;
using quillo_core::util::json;
using quillo_test::FakeResponse;

constexpr const char* kSearchPath = "/api/quillo/v1/brand-loom/search";
constexpr const char* kPolicyPath = "/api/quillo/v1/provider-policy";
// One message covers every refused query, whether it is empty, too long or holds a control
// character.
const std::string kBadQuery = "Enter a Brand Loom search of 1 to 1000 characters.";
// A wrong echo and a wrong organization share this message, so the cases below differ only in the
// reply.
const std::string kInvalidResult = "Orvane returned an invalid Brand Loom result.";

// Adds a view of the fake service's log, which shows both the exact encoded address and whether
// anything was sent at all.
struct Fixture : quillo_test::SeededOrvane {
  // The targets of every request, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : orvane->log()) out.push_back(r.target);
    return out;
  }
};

// Gives "" for success, so one comparison covers a request that should pass and one that should
// fail.
template <class T>
std::string error_of(const RequestOutcome<T>& got) {
  return got ? "" : got.error.text();
}

TEST(OrvaneBrandLoomSearch, TrimsAndChecksTheQueryBeforeSending) {
  // Characters, not bytes, are counted. Two-byte ones here: the fake's HTTP server
  // refuses a request line over 8 KiB, and 1000 three-byte characters encode to 9000.
  const std::string two_bytes = "\xC3\xA9";  // é
  // Each of these characters becomes six bytes in the address, %C3%A9, so 1,000 of them take 6,000
  // bytes and still fit in the request line.
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += two_bytes;
  struct Case {
    std::string name, query;
    // Doubles as the switch between the two kinds of case: an empty target means that the query
    // must be refused with an empty log.
    std::string target;  // sent, or "" when refused with nothing sent
  } cases[] = {
      {"blanks and tabs", " \t  \t", ""},
      {"empty", "", ""},
      {"a tab between words", "a\tb", ""},
      {"a line feed between words", "a\nb", ""},
      {"C1 control", "a\xC2\x85" "b", ""},  // U+0085 is white space, but not at an end
      {"1000 characters of two bytes", thousand, std::string(kSearchPath) + "?q=" + encode(thousand)},
      {"1001 characters", thousand + two_bytes, ""},
      {"trimmed and encoded", "  a&b=c d ", std::string(kSearchPath) + "?q=a%26b%3Dc%20d"},
      {"Unicode white space at the ends", "\xE3\x80\x80" "x\xC2\xA0", std::string(kSearchPath) + "?q=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case keeps its log to the requests of that case alone.
    Fixture f;
    auto got = f.client->brand_loom_search(c.query);
    if (c.target.empty()) {
      EXPECT_EQ(error_of(got), kBadQuery);
      EXPECT_TRUE(f.sent().empty());
      EXPECT_EQ(f.client->snapshot().kind, "disconnected");  // nothing was even loaded
      continue;
    }
    ASSERT_TRUE(got) << got.error.text();
    // Exactly one request goes out, and its address holds the trimmed query: "  a&b=c d " is sent
    // as a%26b%3Dc%20d, so its & and = cannot split the parameter.
    EXPECT_EQ(f.sent(), std::vector<std::string>{c.target});
    EXPECT_EQ(got->organization_id, "org-1");
    // The same trimming function gives the expected value. It removes U+3000 and U+00A0 at the
    // ends as well as blanks and tabs.
    EXPECT_EQ(got->query, std::string(quillo_core::util::trim_white_space(c.query)));
  }
}

// There are two layers of refusal. A reply that cannot be decoded, or is too large, turns the
// status to "failed"; one that decodes but does not fit the request gives an error and leaves the
// status "connected".
TEST(OrvaneBrandLoomSearch, TheResultMustEchoTheTrimmedQueryAndTheConnectionsOrganization) {
  // Builds a reply with no "warnings" key, which is allowed. A key that is present but null is
  // refused as undecodable.
  auto reply = [](const std::string& organization, const std::string& query) {
    return FakeResponse::json(200, json{{"organization_id", organization}, {"query", query}, {"items", json::array()}}
                                       .dump());
  };
  struct Case {
    std::string name;
    FakeResponse reply;
    std::string error;
    std::string status;  // the status's kind afterwards
  } cases[] = {
      // A result refused by its checks leaves the status as the request's success left it.
      {"echo kept the blanks", reply("org-1", " pricing "), kInvalidResult, "connected"},
      {"echo changed case", reply("org-1", "Pricing"), kInvalidResult, "connected"},
      {"another organization", reply("org-2", "pricing"), kInvalidResult, "connected"},
      {"no warnings key", reply("org-1", "pricing"), "", "connected"},
      {"an item without a web address",
       FakeResponse::json(200, R"({"organization_id":"org-1","query":"pricing","items":[{"id":"i","title":"t",)"
                               R"("text":"x","source_url":"ftp://x"}]})"),
       "Orvane returned an invalid Brand Loom source.", "connected"},
      // A reply that does not decode is a failed request.
      {"warnings null",
       FakeResponse::json(200, R"({"organization_id":"org-1","query":"pricing","items":[],"warnings":null})"),
       "Invalid Orvane response", "failed"},
      {"over the cap", FakeResponse::json(200, R"({"organization_id":"org-1","query":"pricing","items":[],"pad":")" +
                                                   std::string(kBrandLoomReplyCap, 'p') + "\"}"),
       "Invalid or oversized Orvane response", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.orvane->script("GET", kSearchPath, c.reply);
    // The blanks are there on purpose: the service is sent "pricing", so a reply that echoes "
    // pricing " does not match.
    auto got = f.client->brand_loom_search(" pricing ");
    EXPECT_EQ(error_of(got), c.error);
    EXPECT_EQ(f.client->snapshot().kind, c.status);
    // The status holds an error only when its kind is "failed". A reply refused by its checks
    // reports the error to the caller alone.
    EXPECT_EQ(f.client->snapshot().error.has_value(), c.status == "failed");
  }

  // The default answer keeps the service's items and their order.
  Fixture f;
  // Seeded with "b" before "a", so a result sorted by id or title would fail.
  f.orvane->seed_knowledge({{"id", "b"}, {"title", "B"}, {"text", "second"}, {"source_url", nullptr}});
  // The time is any text here, and "yesterday" comes through unchanged.
  f.orvane->seed_knowledge({{"id", "a"}, {"title", "A"}, {"text", "first"}, {"updated_at", "yesterday"}});
  auto got = f.client->brand_loom_search("pricing");
  ASSERT_TRUE(got) << got.error.text();
  ASSERT_EQ(got->items.size(), 2u);
  EXPECT_EQ(got->items[0].id, "b");
  EXPECT_EQ(got->items[1].updated_at, "yesterday");
}

TEST(OrvaneCompanyRoute, ChecksEachIdentifierBeforeSendingAndEncodesTheRoute) {
  Fixture f;
  // A name of 513 characters, used as the auth mode that is too long.
  const std::string long_mode(513, 'm');
  // Each row has one bad identifier and two good ones, so the row shows which argument was
  // refused.
  struct Case {
    std::string site, provider, auth_mode;
  } refused[] = {{".", "openai", "api_key"}, {"..", "openai", "api_key"}, {"site-1", "", "api_key"},
                 {"site-1", "openai", long_mode}, {"site-1", "open\tai", "api_key"}};
  for (const auto& c : refused) {
    EXPECT_EQ(error_of(f.client->company_workflow(c.site, c.provider, c.auth_mode)), "Invalid Orvane identifier")
        << c.site << " " << c.provider;
    // The policy request takes no site. Rows whose site is the bad part would be valid for it and
    // would be sent, so they are skipped here.
    if (c.site == "site-1") {
      EXPECT_EQ(error_of(f.client->company_provider_policy(c.provider, c.auth_mode)), "Invalid Orvane identifier");
    }
  }
  EXPECT_TRUE(f.sent().empty());

  // The manifest has to name the same site as the request, slash included, or the reply would be
  // refused as belonging to another site.
  f.orvane->seed_workflow("a/b", quillo_core::company::to_json([] {
                            auto m = quillo_test::sample_manifest();
                            m.site_id = "a/b";
                            return m;
                          }()));
  // The slash in the site becomes %2F and so stays within one path segment. In the query the blank
  // becomes %20, & becomes %26 and = becomes %3D.
  auto manifest = f.client->company_workflow("a/b", "open ai", "api&key=1");
  ASSERT_TRUE(manifest) << manifest.error.text();
  EXPECT_EQ(manifest->site_id, "a/b");
  auto policy = f.client->company_provider_policy("open ai", "oauth?x");
  ASSERT_TRUE(policy) << policy.error.text();
  EXPECT_EQ(policy->provider_policy.provider, "open ai");
  EXPECT_EQ(policy->provider_policy.auth_mode, "oauth?x");
  EXPECT_EQ(f.sent(), (std::vector<std::string>{
                          "/api/quillo/v1/sites/a%2Fb/workflow?provider=open%20ai&auth_mode=api%26key%3D1",
                          std::string(kPolicyPath) + "?provider=open%20ai&auth_mode=oauth%3Fx"}));
}

TEST(OrvaneCompanyRoute, RefusesAReplyForAnotherOrganizationOrSite) {
  Fixture f;
  auto manifest = quillo_test::sample_manifest();
  f.orvane->seed_workflow("site-1", quillo_core::company::to_json(manifest));
  // The unchanged manifest is accepted first, so the refusals that follow come from the changed
  // site or organization.
  ASSERT_TRUE(f.client->company_workflow("site-1", "openai", "api_key"));

  // Another site of the same organization, then another organization.
  const std::string workflow_path = "/api/quillo/v1/sites/site-1/workflow";
  manifest.site_id = "site-2";
  // Replies scripted for one path are used in the order they were added: the first pass of the
  // loop gets "site-2", the second "ORG-1".
  f.orvane->script("GET", workflow_path, FakeResponse::json(200, quillo_core::company::to_text(manifest)));
  manifest.site_id = "site-1";
  // Differs from the connection's "org-1" only in letter case, which shows that the comparison is
  // exact.
  manifest.organization_id = "ORG-1";
  f.orvane->script("GET", workflow_path, FakeResponse::json(200, quillo_core::company::to_text(manifest)));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of(f.client->company_workflow("site-1", "openai", "api_key")),
              "Company workflow organization mismatch.");
    // The request itself succeeded, so a mismatch leaves the connection as it was, with no error
    // in the status.
    EXPECT_EQ(f.client->snapshot().kind, "connected");
    EXPECT_FALSE(f.client->snapshot().error);
  }
  // The workflow's own contents are left to the validator: a manifest with an extra
  // key does not decode at all.
  json extra = quillo_core::company::to_json(quillo_test::sample_manifest());
  extra["note"] = "x";
  f.orvane->script("GET", workflow_path, FakeResponse::json(200, extra.dump()));
  EXPECT_EQ(error_of(f.client->company_workflow("site-1", "openai", "api_key")), "Invalid Orvane response");

  // The policy inside is a valid sample, and only the organization around it differs from the
  // connection's.
  f.orvane->set_provider_policy(
      {{"organization_id", "org-2"}, {"provider_policy", quillo_core::company::to_json(quillo_test::sample_policy())}});
  EXPECT_EQ(error_of(f.client->company_provider_policy("openai", "api_key")), "Company policy organization mismatch.");
  EXPECT_EQ(f.client->snapshot().kind, "connected");
}

// ---- The client as the company-knowledge search interface ----------------------

json listed_site(int n) {
  // A site as the service lists it. The number makes the id, and the other fields are the same for
  // each site.
  return {{"id", "site-" + std::to_string(n)}, {"name", "Site"}, {"url", "https://example.com"},
          {"capabilities", json::array()}};
}

TEST(OrvaneCompanySearch, ASiteMustBeOnTheFirstPageOfTheWorkspaceByExactId) {
  Fixture f;
  for (int n = 0; n < 3; ++n) f.orvane->seed_site(listed_site(n));
  // With two sites to a page, "site-0" and "site-1" are on the first page and "site-2" is on the
  // second.
  f.orvane->set_page_size(2);
  // Calls go through the interface, as a user of the search would make them, rather than through
  // the client type.
  quillo_core::orvane::BrandLoomSearch& search = *f.client;
  EXPECT_TRUE(search.validate_workflow_site("site-1"));
  // "site-2" exists, but only on the second page; a case variant is another id.
  for (std::string id : {"site-2", "Site-1", "site-1 "}) {
    EXPECT_EQ(error_of(search.validate_workflow_site(id)), "Choose a site from the current Orvane workspace.") << id;
  }
  // Four checks make four requests for the first page. The list is not kept between checks, and no
  // cursor is followed to reach "site-2".
  EXPECT_EQ(f.sent(), std::vector<std::string>(4, "/api/quillo/v1/sites"));
  // The list's own failure comes back unchanged.
  f.orvane->script("GET", "/api/quillo/v1/sites", FakeResponse::json(500, "{}"));
  EXPECT_EQ(error_of(search.validate_workflow_site("site-1")), "Orvane request failed");
}

TEST(OrvaneCompanySearch, WorkflowReadServesTwoToolsByExactName) {
  Fixture f;
  quillo_core::orvane::BrandLoomSearch& search = *f.client;
  // The names are compared exactly: a capital letter or a trailing blank is enough to be refused.
  for (std::string tool : {"Stored_site_audit", "company_knowledge", "validate_prepared_article", "stored_site_audit "}) {
    EXPECT_EQ(error_of(search.workflow_read("site-1", tool)), "This company workflow tool is not available.") << tool;
  }
  // An unknown tool name is refused before any request is made.
  EXPECT_TRUE(f.sent().empty());

  // 250 pages: the first 100, and the cursor that says more exist.
  for (int n = 0; n < 250; ++n) f.orvane->seed_page("site-1", {{"id", "p" + std::to_string(n)}});
  auto inventory = search.workflow_read("site-1", "site_article_inventory");
  ASSERT_TRUE(inventory) << inventory.error.text();
  ASSERT_EQ((*inventory)["pages"].size(), 100u);
  EXPECT_EQ((*inventory)["pages"][99]["id"], "p99");
  // The cursor is handed to the caller and not followed, so the log holds a single request
  // although 150 pages remain.
  EXPECT_EQ((*inventory)["next_cursor"], "after=100");
  EXPECT_EQ(f.sent(), std::vector<std::string>{"/api/quillo/v1/sites/site-1/pages"});

  // The stored audit in its value form: keys sorted at every level.
  f.orvane->seed_audit("site-1", json::parse(
      R"({"warnings":["w"],"audit":{"id":"r1","status":"completed","website_url":"https://e.com","created_at":"c",)"
      R"("scores":{"site":1},"counts":[1,1,1,0,0],"summary":{"z":1,"a":2},"pages":[],)"
      R"("recommendations":[]},"fetched_at":5,"organization_id":"org-1","site_id":"site-1"})"));
  auto audit = search.workflow_read("site-1", "stored_site_audit");
  ASSERT_TRUE(audit) << audit.error.text();
  const std::string text = quillo_core::util::dump(*audit);
  // The seeded text began with "warnings". Here "audit" comes first and "warnings" last, which
  // shows the sorting at the top level.
  EXPECT_TRUE(text.starts_with(R"({"audit":{)")) << text;
  // The summary was seeded with "z" before "a", so this shows that nested objects are sorted too.
  EXPECT_NE(text.find(R"("summary":{"a":2,"z":1})"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("fetched_at":5,"organization_id":"org-1","site_id":"site-1","warnings":["w"]})")) << text;

  // The read's own failure comes back unchanged.
  EXPECT_EQ(error_of(search.workflow_read("nowhere", "stored_site_audit")), error_of(f.client->audit("nowhere")));
}

}  // namespace

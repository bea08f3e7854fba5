// The company-preference commands through the command table: the open vault, the
// Orvane frame only where the service is needed, and the requests a set makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/orvane/orvane_state.h"
#include "core/util/json.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/headless.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/temp_dir.h"

namespace {

using quillo_app::json;
using quillo_core::util::EnvVars;
using quillo_test::FakeOrvane;
using quillo_test::Headless;

// Desk is a temporary vault holding one note, a.md, with a headless application over it. The vault
// is declared before h, so the application is destroyed while the directory object still exists.
// With no Orvane state passed in, a null pointer goes to Headless, and the tests below show that
// the client then counts as not connected.
struct Desk {
  quillo_test::TempDir vault;
  std::unique_ptr<Headless> h;

  explicit Desk(std::shared_ptr<quillo_app::orvane_auth::OrvaneState> orvane = nullptr, bool open = true) {
    h = std::make_unique<Headless>(nullptr, std::move(orvane));
    vault.write("a.md", "# A\n");
    // With open false the note is still on disk but open_vault is never sent, so commands meet an
    // application without a vault. A failed opening is recorded by EXPECT, because the fatal
    // ASSERT macros cannot be used in a constructor.
    if (open) {
      EXPECT_TRUE(h->dispatch("open_vault", {{"path", vault.path().string()}}).ok());
    }
  }
  // The reply text, or the error text.
  std::string call(std::string_view name, const json& args) {
    // Success and failure both collapse into one string, so a test can compare either with a
    // literal. A command with nothing to report gives the JSON text "null", which is not the same
    // as an empty string.
    auto r = h->dispatch(name, args);
    return r.ok() ? r.reply.json_text : r.error_text();
  }
};

std::shared_ptr<quillo_app::orvane_auth::OrvaneState> at_origin(const std::string& origin) {
  return quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", origin));
}

TEST(CompanyCommands, NeedAnOpenVault) {
  Desk d(nullptr, false);
  // brand_loom_set is listed with both values because switching on needs a client and switching
  // off does not. Without a vault both must stop at the same error.
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{
           {"brand_loom_read", {{"document_id", "a.md"}}},
           {"brand_loom_set", {{"document_id", "a.md"}, {"enabled", true}}},
           {"brand_loom_set", {{"document_id", "a.md"}, {"enabled", false}}},
           {"company_workflow_read", {{"document_id", "a.md"}}},
           {"company_workflow_set", {{"document_id", "a.md"}, {"site_id", "s"}}},
       }) {
    EXPECT_EQ(d.call(name, args), "no vault open") << name;
  }
}

TEST(CompanyCommands, SwitchingOffNeedsNoClientButUnbindingDoes) {
  // An origin that cannot be used separates the commands that need a client from those that do
  // not. Reading and switching off still answer "null", while switching on and even unbinding
  // report the origin.
  Desk bad(at_origin("ftp://nowhere"));
  EXPECT_EQ(bad.call("brand_loom_set", {{"document_id", "a.md"}, {"enabled", false}}), "null");
  EXPECT_EQ(bad.call("brand_loom_read", {{"document_id", "a.md"}}), "null");
  EXPECT_EQ(bad.call("brand_loom_set", {{"document_id", "a.md"}, {"enabled", true}}), "Invalid Orvane origin");
  EXPECT_EQ(bad.call("company_workflow_set", {{"document_id", "a.md"}, {"site_id", nullptr}}), "Invalid Orvane origin");

  // A client nobody signed in to: unbinding (null or absent) works, binding asks the service.
  Desk idle;
  EXPECT_EQ(idle.call("company_workflow_set", {{"document_id", "a.md"}, {"site_id", nullptr}}), "null");
  EXPECT_EQ(idle.call("company_workflow_set", {{"document_id", "a.md"}}), "null");
  EXPECT_EQ(idle.call("company_workflow_read", {{"document_id", "a.md"}}), "null");
  EXPECT_EQ(idle.call("company_workflow_set", {{"document_id", "a.md"}, {"site_id", "s"}}), "Connect Orvane to continue");
  // The connection is fetched before the document is looked at; the workflow set
  // tests the id and the document first.
  EXPECT_EQ(idle.call("brand_loom_set", {{"document_id", "gone.md"}, {"enabled", true}}), "Connect Orvane to continue");
  // The same missing document gives a different error here than in brand_loom_set above, which
  // shows the order of the checks: this command looks at the document before it asks for a
  // connection.
  EXPECT_EQ(idle.call("company_workflow_set", {{"document_id", "gone.md"}, {"site_id", "s"}}),
            "Save the document before choosing its company workflow.");
  // The path leads out of the vault, so the id itself is refused, before the question of whether
  // the document is saved.
  EXPECT_EQ(idle.call("company_workflow_set", {{"document_id", "../a.md"}, {"site_id", "s"}}), "Invalid document.");
  // site_id of another type is refused by the frame.
  EXPECT_NE(idle.call("company_workflow_set", {{"document_id", "a.md"}, {"site_id", 3}}), "null");
}

TEST(CompanyCommands, ChoicesAreStoredAndReadBackWithTheFewestRequests) {
  // The fake service has to exist first, since its origin goes into the environment, and it
  // outlives the Desk declared after it. The credential store is shared, so the connection seeded
  // here is the one the client finds.
  FakeOrvane orvane;
  auto store = std::make_shared<quillo_test::MemoryCredentialStore>();
  orvane.seed_connection(*store, 4'000'000'000);
  orvane.seed_site({{"id", "site-1"}, {"name", "Site"}, {"url", "https://example.com"}, {"capabilities", json::array()}});
  Desk d(quillo_test::test_orvane_state(EnvVars().set("QUILLO_ORVANE_ORIGIN", orvane.origin()), store));
  auto targets = [&] {
    std::vector<std::string> out;
    for (const auto& r : orvane.log()) out.push_back(r.target);
    return out;
  };

  const std::string bound = d.call("company_workflow_set", {{"document_id", "a.md"}, {"site_id", "site-1"}});
  const json record = json::parse(bound);
  // The revision is not known in advance, so it is taken from the reply and put back into the
  // expected text. Everything else is compared byte for byte, key order included.
  EXPECT_EQ(bound, R"({"document_id":"a.md","organization_id":"org-1","organization_name":"Acme","site_id":"site-1",)"
                   R"("revision":")" + record["revision"].get<std::string>() + R"("})");
  // Binding asks for the connection both before and after the site list, three requests in all.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/quillo/v1/connection", "/api/quillo/v1/sites",
                                                 "/api/quillo/v1/connection"}));
  EXPECT_EQ(d.call("company_workflow_read", {{"document_id", "a.md"}}), bound);
  // site-2 was never seeded, so the choice is refused. The read that follows must still give the
  // first binding, revision included: a refused set leaves the stored record alone.
  EXPECT_EQ(d.call("company_workflow_set", {{"document_id", "a.md"}, {"site_id", "site-2"}}),
            "Choose a site from the current Orvane workspace.");
  EXPECT_EQ(d.call("company_workflow_read", {{"document_id", "a.md"}}), bound);

  // Counted after the workflow requests, so that only the brand_loom calls are measured. Switching
  // on adds one request; both reads and the switching off add none, which the last check confirms
  // against the same number.
  const auto before = orvane.log().size();
  const std::string on = d.call("brand_loom_set", {{"document_id", "a.md"}, {"enabled", true}});
  // Only the start is compared because the revision that follows is not known. This record goes
  // from the organization name straight to the revision, without a site_id.
  EXPECT_TRUE(on.starts_with(R"({"document_id":"a.md","organization_id":"org-1","organization_name":"Acme","revision":")"))
      << on;
  EXPECT_EQ(orvane.log().size(), before + 1);
  EXPECT_EQ(d.call("brand_loom_read", {{"document_id", "a.md"}}), on);
  EXPECT_EQ(d.call("brand_loom_set", {{"document_id", "a.md"}, {"enabled", false}}), "null");
  EXPECT_EQ(d.call("brand_loom_read", {{"document_id", "a.md"}}), "null");
  EXPECT_EQ(orvane.log().size(), before + 1);
}

}  // namespace

// Authorizing a request's company context and checking it again, with a scripted
// service (its call log) on a temporary vault.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/brand_loom/authorize.h"
#include "core/brand_loom/preference.h"
#include "core/company/error.h"
#include "core/connected_workflow/preference.h"
#include "core/connected_workflow/validate.h"
#include "core/util/json.h"
#include "core/util/sha256.h"
#include "tests/support/company_records.h"
#include "tests/support/errors.h"
#include "tests/support/fake_brand_loom.h"
#include "tests/support/temp_dir.h"

namespace {

namespace bl = quillo_core::brand_loom;
namespace company = quillo_core::company;
namespace cw = quillo_core::connected_workflow;
using quillo_core::orvane::QuilloConnection;
using quillo_core::util::json;

// Which of these two texts appears depends on how far the check gets. A layout whose documentId
// differs or is absent gives kOtherDocument; a missing layout, or one that lists no matching
// frame, gives kNotThisContext.
const std::string kNotThisContext = "This frame does not belong to the selected document context.";
const std::string kOtherDocument = "This frame belongs to another document.";
// Expected for a connection without brand:read as well as for a differing organization.
const std::string kOtherOrganization =
    "Company context belongs to a different Orvane organization. Choose the company again in Document context.";

// The defaults agree with the policy in Company, so a test passes just the argument it wants to
// make wrong.
QuilloConnection connection(std::string id = "conn-1", std::string org = "org-1",
                            std::vector<std::string> scopes = {"brand:read"}) {
  return {std::move(id), {"user-1", "Ada"}, {std::move(org), "Acme"}, std::move(scopes)};
}

// "" when `f` succeeds, else its error text.
std::string error(const std::function<void()>& f) { return quillo_test::error_text<company::BrandLoomError>(f); }

// A vault holding a.md, with a scripted service that answers from the members live, policy and
// manifest. The callbacks capture `this`, so a change to a member shows in the next answer, and
// the object has to stay where it was built: in a copy they would still read the old one.
struct Company {
  quillo_test::TempDir dir;
  quillo_test::FakeBrandLoom service;
  QuilloConnection live = connection();
  company::ProviderPolicyResponse policy{"org-1", quillo_test::sample_policy()};
  company::WorkflowManifest manifest = quillo_test::sample_manifest();

  Company() {
    dir.write("a.md", "# A\n");
    service.on_connection = [this] { return live; };
    service.on_provider_policy = [this](std::string_view, std::string_view) { return policy; };
    service.on_workflow = [this](std::string_view, std::string_view, std::string_view) { return manifest; };
    service.on_validate_workflow_site = [](std::string_view) {};
  }
  const std::filesystem::path& root() const { return dir.path(); }
  // Stores a preference made from `with`, or null when `on` is false. `with` is separate from
  // `live`, so the saved organization can be made to differ from the one the service reports.
  void brand_loom(bool on = true, QuilloConnection with = connection()) {
    bl::set(root(), "a.md", on ? std::optional(with) : std::nullopt);
  }
  // cw::set asks the service for the connection and the site, so the log is cleared afterwards and
  // holds just the calls of the step under test. Passing nullopt unbinds the workflow.
  void workflow(std::optional<std::string> site = "site-1") {
    cw::set(root(), "a.md", site, service);
    service.clear_calls();
  }
  // The folder name is the SHA-256 of the owner's id, so the slashes and dots of an id do not
  // reach the path. The hash has to be taken over the same spelling of the id that target_belongs
  // is given.
  void layout(const std::string& owner, const std::string& text) {
    dir.write(".quillo/state/canvas/" + quillo_core::util::sha256_hex(owner) + "/layout", text);
  }
  // Without a context the target is its own owner. A frame is passed as the target together with
  // its document as the context.
  std::optional<bl::BrandLoomScope> authorize(std::optional<std::string> target = "a.md",
                                              std::optional<std::string> context = std::nullopt) {
    return bl::prepare_authorized(root(), target, context, service, "openai", "api_key");
  }
};

TEST(TargetBelongs, TheOwnersCanvasLayoutMustListTheFrame) {
  const std::string frame3 = ".quillo/canvas/my-draft/frame-3.md";
  // Supplies the matching documentId, so a case built with it can fail just on the slug or the
  // frames. Cases about the document itself write out the whole object.
  auto layout = [](const std::string& rest) { return R"({"documentId":"a.md",)" + rest + "}"; };
  // An empty `error` means the frame belongs to a.md. Slug my-draft with n 3 matches
  // .quillo/canvas/my-draft/frame-3.md, while frame-03.md is refused although its number is the
  // same. The cases with a malformed slug use a target built from that very slug, so a plain
  // mismatch of paths cannot be what refuses them.
  struct Case {
    std::string name;
    std::optional<std::string> layout;  // none: no layout saved
    std::string target, error;
  } cases[] = {
      {"listed", layout(R"("storageSlug":"my-draft","frames":[{"n":1},{"n":3}])"), frame3, ""},
      {"other members ignored, a repeat keeps the last",
       R"({"documentId":"b.md","documentId":"a.md","storageSlug":"my-draft","frames":[{"n":3,"x":[1]}],"zoom":2})",
       frame3, ""},
      {"a leading zero", layout(R"("storageSlug":"my-draft","frames":[{"n":3}])"),
       ".quillo/canvas/my-draft/frame-03.md", kNotThisContext},
      {"numbers that are no frame number", layout(R"("storageSlug":"my-draft","frames":[{"n":-1},{"n":1.5},{"n":"3"},{},3,{"n":3.0}])"),
       frame3, kNotThisContext},
      {"a skipped frame before the match", layout(R"("storageSlug":"my-draft","frames":[{"n":"3"},{"n":3}])"), frame3, ""},
      {"frames not a list", layout(R"("storageSlug":"my-draft","frames":{"n":3})"), frame3, kNotThisContext},
      {"no frames", layout(R"("storageSlug":"my-draft")"), frame3, kNotThisContext},
      {"no layout", std::nullopt, frame3, kNotThisContext},
      {"not JSON", "{\"documentId\":", frame3, "Saved frame ownership is invalid."},
      {"not an object", "[]", frame3, kOtherDocument},
      {"another document", R"({"documentId":"b.md","storageSlug":"my-draft","frames":[{"n":3}]})", frame3,
       kOtherDocument},
      {"no document", R"({"storageSlug":"my-draft","frames":[{"n":3}]})", frame3, kOtherDocument},
      {"no slug", layout(R"("frames":[{"n":3}])"), frame3, "Missing frame ownership."},
      {"a slug not a string", layout(R"("storageSlug":7,"frames":[{"n":3}])"), frame3, "Missing frame ownership."},
      {"an empty slug", layout(R"("storageSlug":"","frames":[{"n":3}])"), ".quillo/canvas//frame-3.md",
       "Invalid frame ownership."},
      {"an upper-case slug", layout(R"("storageSlug":"My-draft","frames":[{"n":3}])"),
       ".quillo/canvas/My-draft/frame-3.md", "Invalid frame ownership."},
      {"a slug with a blank", layout(R"("storageSlug":"my draft","frames":[{"n":3}])"),
       ".quillo/canvas/my draft/frame-3.md", "Invalid frame ownership."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vault for each case, so a layout saved by one case cannot satisfy the next, above all
    // the case that saves none.
    Company co;
    if (c.layout) co.layout("a.md", *c.layout);
    EXPECT_EQ(error([&] { bl::target_belongs(co.root(), "a.md", c.target); }), c.error);
  }

  // The owner itself reads nothing, so even a broken state folder does not matter.
  Company broken;
  // A plain file where the private folder belongs makes opening the state fail. The frame check
  // below runs into that failure, while the check of the owner returns before it.
  broken.dir.write(".quillo", "not a folder");
  EXPECT_EQ(error([&] { bl::target_belongs(broken.root(), "a.md", "a.md"); }), "");
  EXPECT_EQ(error([&] { bl::target_belongs(broken.root(), "a.md", frame3); }),
            "Could not open document context preferences.");
  Company unreadable;
  // A folder at the layout's own path exists but cannot be read as a file. This has to give the
  // read error and must not pass for a layout that was not saved.
  std::filesystem::create_directories(unreadable.root() / ".quillo/state/canvas" /
                                      quillo_core::util::sha256_hex("a.md") / "layout");
  EXPECT_EQ(error([&] { bl::target_belongs(unreadable.root(), "a.md", frame3); }),
            "Could not read frame ownership.");
}

TEST(PrepareAuthorized, NoCompanyContextWithoutATargetOrPreferences) {
  Company c;
  EXPECT_EQ(c.authorize(std::nullopt), std::nullopt);
  EXPECT_EQ(c.authorize("a.md"), std::nullopt);
  // Switching off stores null in both records, which has to count the same as records that were
  // not written.
  c.brand_loom(false);
  c.workflow(std::nullopt);
  EXPECT_EQ(c.authorize("a.md"), std::nullopt);
  // With no company context enabled, not even the connection is asked for.
  EXPECT_TRUE(c.service.calls().empty());

  // A frame its owner's layout does not list fails before any preference is read.
  c.dir.write(".quillo/state/" + bl::key("a.md"), "unreadable");
  // The damaged record shows the order of the checks: if preferences were read first, this call
  // would end with the unreadable-preference text instead. The next check proves that the record
  // really cannot be read.
  EXPECT_EQ(error([&] { c.authorize(".quillo/canvas/x/frame-1.md", "a.md"); }), kNotThisContext);
  EXPECT_EQ(error([&] { c.authorize("a.md"); }),
            "Saved Brand Loom preference is unreadable. Choose it again in Document context.");
  EXPECT_TRUE(c.service.calls().empty());
}

TEST(PrepareAuthorized, BuildsTheScopeWithFourOrFiveRequests) {
  Company c;
  c.brand_loom();
  auto knowledge = c.authorize();
  // Stops the test here if authorizing gave nullopt, since the lines below dereference the result.
  ASSERT_TRUE(knowledge);
  EXPECT_EQ(knowledge->preference, *bl::read(c.root(), "a.md"));
  EXPECT_TRUE(knowledge->knowledge_enabled);
  EXPECT_EQ(knowledge->connection_id, "conn-1");
  EXPECT_EQ(knowledge->target_document_id, "a.md");
  EXPECT_EQ(knowledge->provider_policy, quillo_test::sample_policy());
  EXPECT_FALSE(knowledge->workflow_preference || knowledge->workflow);
  // Connection and policy are each asked for twice, once to build the scope and once to check the
  // finished scope again. A bound workflow adds its manifest request between the two pairs, which
  // makes five.
  const std::vector<std::string> four = {"connection", "provider_policy openai api_key", "connection",
                                         "provider_policy openai api_key"};
  EXPECT_EQ(c.service.calls(), four);

  // From a frame of the document.
  c.layout("a.md", R"({"documentId":"a.md","storageSlug":"a","frames":[{"n":2}]})");
  auto framed = c.authorize(".quillo/canvas/a/frame-2.md", "a.md");
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->target_document_id, ".quillo/canvas/a/frame-2.md");
  // The scope is aimed at the frame, but the preference in it is the one saved for the context
  // document.
  EXPECT_EQ(framed->preference.document_id, "a.md");

  // This also empties the log, so the five calls expected below come from the next authorize alone
  // and not from the two above.
  c.workflow();
  auto both = c.authorize();
  ASSERT_TRUE(both);
  EXPECT_EQ(both->workflow_preference, cw::read(c.root(), "a.md"));
  EXPECT_EQ(both->workflow, c.manifest);
  EXPECT_EQ(c.service.calls(), (std::vector<std::string>{"connection", "provider_policy openai api_key",
                                                         "workflow site-1 openai api_key", "connection",
                                                         "provider_policy openai api_key"}));

  // Workflow only: the preference is made from the workflow record, and the
  // re-check no longer reads a Brand Loom preference.
  c.brand_loom(false);
  auto workflow_only = c.authorize();
  ASSERT_TRUE(workflow_only);
  const cw::WorkflowPreference bound = *cw::read(c.root(), "a.md");
  // The organization and the revision are copied from the workflow record, so `preference` is
  // filled although Brand Loom is off. A caller has to look at knowledge_enabled to tell the two
  // cases apart.
  EXPECT_EQ(workflow_only->preference,
            (bl::BrandLoomPreference{"a.md", bound.organization_id, bound.organization_name, bound.revision}));
  EXPECT_FALSE(workflow_only->knowledge_enabled);
  // Reading this record would now throw, so an empty error proves that the re-check leaves it
  // alone.
  c.dir.write(".quillo/state/" + bl::key("a.md"), "unreadable");
  EXPECT_EQ(error([&] { bl::validate_scope(c.root(), *workflow_only, c.service); }), "");
}

TEST(PrepareAuthorized, RefusesAnotherOrganizationOrPolicy) {
  // `calls` shows how far authorizing got before it stopped. A refusing policy ends after two
  // requests, so the manifest is not asked for; a manifest for another site ends after three,
  // before the second round of checks.
  struct Case {
    std::string name;
    std::function<void(Company&)> arrange;
    std::string error;
    std::vector<std::string> calls;
  } cases[] = {
      {"no brand:read",
       [](Company& c) { c.live = connection("conn-1", "org-1", {"sites:read"}); },
       kOtherOrganization, {"connection"}},
      {"preferences of two organizations",
       [](Company& c) {
         // Just the Brand Loom record moves to org-2. The workflow record and the live connection
         // stay at org-1, and the conflict is found before the policy is requested.
         c.brand_loom(true, connection("conn-1", "org-2"));
       },
       kOtherOrganization, {"connection"}},
      {"a policy of another organization", [](Company& c) { c.policy.organization_id = "org-2"; },
       "Company provider policy belongs to another organization.", {"connection", "provider_policy openai api_key"}},
      {"a refusing policy", [](Company& c) { c.policy.provider_policy.allowed = false; },
       std::string(cw::kPolicyRefuses), {"connection", "provider_policy openai api_key"}},
      {"a manifest for another site", [](Company& c) { c.manifest.site_id = "site-2"; },
       std::string(cw::kInvalidManifest),
       {"connection", "provider_policy openai api_key", "workflow site-1 openai api_key"}},
      {"the service fails",
       [](Company& c) {
         // The return type is written out because a lambda that only throws would be deduced to
         // return void. The service's own text has to reach the caller unchanged.
         c.service.on_connection = []() -> QuilloConnection { throw company::BrandLoomError("Connect Orvane to continue"); };
       },
       "Connect Orvane to continue", {"connection"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Company c;
    c.brand_loom();
    c.workflow();
    // The change comes after both preferences are saved. Made earlier, a connection without
    // brand:read would already stop cw::set, and there would be no workflow record to authorize.
    k.arrange(c);
    c.service.clear_calls();
    EXPECT_EQ(error([&] { c.authorize(); }), k.error);
    EXPECT_EQ(c.service.calls(), k.calls);
  }
}

TEST(ValidateScope, EveryChangeAfterAuthorizationIsRefused) {
  // Each change is made between authorizing and the re-check. The first case changes nothing and
  // has to pass, which shows that the other errors come from their change. Setting Brand Loom
  // again for the same organization is refused too, because each set stores a new revision.
  struct Case {
    std::string name;
    std::function<void(Company&, bl::BrandLoomScope&)> change;
    std::string error;
  } cases[] = {
      {"nothing changed", [](Company&, bl::BrandLoomScope&) {}, ""},
      {"Brand Loom set again for the same organization", [](Company& c, bl::BrandLoomScope&) { c.brand_loom(); },
       "Brand Loom was disabled or changed for this document. Start a new request."},
      {"Brand Loom switched off", [](Company& c, bl::BrandLoomScope&) { c.brand_loom(false); },
       "Brand Loom was disabled or changed for this document. Start a new request."},
      {"the workflow unbound", [](Company& c, bl::BrandLoomScope&) { c.workflow(std::nullopt); },
       "Company workflow was disabled or changed. Start a new request."},
      {"another connection", [](Company& c, bl::BrandLoomScope&) { c.live.connection_id = "conn-2"; },
       "The Orvane connection changed. No Brand Loom result was shared."},
      {"brand:read withdrawn", [](Company& c, bl::BrandLoomScope&) { c.live.scopes = {}; },
       "The Orvane connection changed. No Brand Loom result was shared."},
      {"a new policy revision", [](Company& c, bl::BrandLoomScope&) { c.policy.provider_policy.revision = "r2"; },
       "Company provider policy changed. Start a new request before using company data."},
      {"no policy in the scope", [](Company&, bl::BrandLoomScope& s) { s.provider_policy.reset(); },
       "This request has no fresh company provider authorization."},
      {"neither knowledge nor workflow",
       [](Company&, bl::BrandLoomScope& s) {
         // All three are cleared because knowledge or a workflow alone would still count as
         // company context.
         s.knowledge_enabled = false;
         s.workflow_preference.reset();
         s.workflow.reset();
       },
       "No company context is enabled for this request."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Company c;
    c.brand_loom();
    c.workflow();
    auto scope = c.authorize();
    ASSERT_TRUE(scope);
    k.change(c, *scope);
    // The scope is checked against the vault and the service as they are now, so it catches
    // changed records as well as a changed connection or policy.
    EXPECT_EQ(error([&] { bl::validate_scope(c.root(), *scope, c.service); }), k.error);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/connected_workflow/validate.h"
#include "tests/support/company_records.h"

namespace {

using namespace quillo_core::company;
using namespace quillo_core::connected_workflow;
using quillo_core::util::json;

ProviderPolicy policy() { return quillo_test::sample_policy(); }

TEST(ValidatePolicy, StepsInOrder) {
  const std::string invalid(kInvalidPolicy);
  const std::string refused(kPolicyRefuses);
  const std::string unsupported(kUnsupportedProvider);
  auto with = [](std::function<void(ProviderPolicy&)> change) {
    ProviderPolicy p = policy();
    change(p);
    return p;
  };
  struct Case {
    ProviderPolicy policy;
    std::string provider, auth_mode, error;
  };
  const Case cases[] = {
      {policy(), "openai", "api_key", ""},
      {with([](auto& p) { p.provider = p.auth_mode = "fixture"; }), "fixture", "fixture", unsupported},
      {with([](auto& p) { p.revision = ""; p.allowed = false; p.provider = "OpenAI"; }), "OpenAI", "api_key",
       unsupported},  // the request's provider wins over any defect
      {with([](auto& p) { p.provider = "unknown"; }), "unknown", "api_key", unsupported},
      {with([](auto& p) { p.revision = ""; p.allowed = false; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.allowed = false; }), "openai", "api_key", refused},
      {with([](auto& p) { p.provider = "anthropic"; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.auth_mode = "oauth"; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.auth_mode = "token"; }), "openai", "token", invalid},
      {with([](auto& p) { p.provider = "google-gemini-cli"; p.auth_mode = "oauth"; }), "google-gemini-cli", "oauth", ""},
      {with([](auto& p) { p.revision = std::string(256, 'r'); }), "openai", "api_key", ""},
      {with([](auto& p) { p.revision = std::string(257, 'r'); }), "openai", "api_key", invalid},
      {with([](auto& p) { p.revision = "r\t1"; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.revision = "r\n1"; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.revision = "r\x7F"; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.revision = "r\xC2\x85"; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.revision = "r\xC3\xA9vision \xE6\x97\xA5"; }), "openai", "api_key", ""},
      {with([](auto& p) { p.reason_code = ""; }), "openai", "api_key", invalid},
      {with([](auto& p) { p.reason_code = std::string(128, 'c'); }), "openai", "api_key", ""},
      {with([](auto& p) { p.reason_code = std::string(129, 'c'); p.allowed = false; }), "openai", "api_key", invalid},
  };
  for (const Case& c : cases) {
    auto result = validate_policy(c.policy, c.provider, c.auth_mode);
    EXPECT_EQ(result.error, c.error) << c.provider << " " << c.policy.revision.size();
    EXPECT_EQ(bool(result), c.error.empty());
  }
}

WorkflowManifest manifest() { return quillo_test::sample_manifest(); }

// An output schema whose compact text is `bytes` long.
json schema_of(std::size_t bytes) {
  const std::size_t frame = std::string(R"({"d":""})").size();
  return json{{"d", std::string(bytes - frame, 'x')}};
}

TEST(ValidateManifest, EveryRuleInOrder) {
  const std::string invalid(kInvalidManifest);
  using Change = std::function<void(WorkflowManifest&)>;
  struct Case {
    Change change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](auto&) {}, ""},
      {[](auto& m) { m.schema_version = 2; }, invalid},
      {[](auto& m) { m.organization_id = "ORG-1"; }, invalid},
      {[](auto& m) { m.site_id = "Site-1"; }, invalid},
      {[](auto& m) { m.workflow_id = "company-article-v2"; }, invalid},
      {[](auto& m) { m.title = ""; }, invalid},
      {[](auto& m) { m.title = std::string(256, 't'); }, ""},
      {[](auto& m) { std::string t; for (int i = 0; i < 100; ++i) t += "\xE2\x82\xAC"; m.title = t; }, invalid},
      {[](auto& m) { m.title = "a\tb"; }, invalid},
      {[](auto& m) { m.instruction_version = std::string(257, 'v'); }, invalid},
      {[](auto& m) { m.instructions = "\x01\x7F\r\n"; }, ""},  // not examined
      {[](auto& m) { m.instructions = ""; }, invalid},
      {[](auto& m) { m.instructions = std::string(16000, 'i'); }, ""},
      {[](auto& m) { m.instructions = std::string(16001, 'i'); }, invalid},
      {[](auto& m) { m.provider_policy.revision = "r2"; }, invalid},
      {[](auto& m) { m.provider_policy.reason_code = "x"; }, invalid},
      {[](auto& m) { m.allowed_tools = {}; }, invalid},
      {[](auto& m) {
         m.allowed_tools = {"validate_prepared_article", "company_knowledge", "stored_site_audit",
                            "site_article_inventory"};
       },
       ""},
      {[](auto& m) {
         m.allowed_tools = {"validate_prepared_article", "company_knowledge", "stored_site_audit",
                            "site_article_inventory", "company_knowledge"};
       },
       invalid},
      {[](auto& m) { m.allowed_tools = {"company_knowledge", "company_knowledge"}; }, invalid},
      {[](auto& m) { m.allowed_tools = {"Company_Knowledge"}; }, invalid},
      {[](auto& m) { m.output_schema = json::object(); }, ""},
      {[](auto& m) { m.output_schema = json::array(); }, invalid},
      {[](auto& m) { m.output_schema = "object"; }, invalid},
      {[](auto& m) { m.output_schema = nullptr; }, invalid},
      {[](auto& m) { m.output_schema = schema_of(16000); }, ""},
      {[](auto& m) { m.output_schema = schema_of(16001); }, invalid},
      {[](auto& m) { m.output_schema = json{{"d", "\xFF"}}; }, std::string(kInvalidOutputSchema)},
      // A broken schema text is reported only once the earlier steps passed.
      {[](auto& m) { m.output_schema = json{{"d", "\xFF"}}; m.allowed_tools.clear(); }, invalid},
      {[](auto& m) { m.source_receipts.clear(); }, ""},
      {[](auto& m) { m.source_receipts.assign(32, {"s", "1", "site"}); }, ""},
      {[](auto& m) { m.source_receipts.assign(33, {"s", "1", "site"}); }, invalid},
      {[](auto& m) { m.source_receipts[1].scope = "SITE"; }, invalid},
      {[](auto& m) { m.source_receipts[1].version = ""; }, invalid},
      {[](auto& m) { m.source_receipts[0].source_id = std::string(257, 's'); }, invalid},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    WorkflowManifest m = manifest();
    cases[i].change(m);
    const WorkflowManifest before = m;
    auto result = validate_manifest(m, "site-1", "org-1", policy());
    EXPECT_EQ(result.error, cases[i].error) << i;
    EXPECT_EQ(bool(result), cases[i].error.empty()) << i;
    EXPECT_EQ(m, before);
  }
  // The tools keep their order.
  WorkflowManifest m = manifest();
  EXPECT_TRUE(validate_manifest(m, "site-1", "org-1", policy()));
  EXPECT_EQ(m.allowed_tools, (std::vector<std::string>{"stored_site_audit", "company_knowledge"}));
}

TEST(ValidateManifest, SchemaSizeIsTheCompactTextWhateverTheReplyHeld) {
  WorkflowManifest m = manifest();
  std::string spaced = "{ \"d\" :\n  \"" + std::string(16000 - 8, 'x') + "\"   }";
  m.output_schema = json::parse(spaced);
  EXPECT_TRUE(validate_manifest(m, "site-1", "org-1", policy()));
  m.output_schema = json::parse("{\"d\":\"\\u0001" + std::string(16000 - 8 - 5, 'x') + "\"}");  // \u0001 is 6 bytes
  EXPECT_FALSE(validate_manifest(m, "site-1", "org-1", policy()));
}

}  // namespace

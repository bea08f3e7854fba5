#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/company/manifest.h"

namespace {

using namespace quillo_core::company;
using quillo_core::util::json;
using quillo_core::util::RecordError;

const std::string kPolicy = R"({"revision":"r1","provider":"openai","auth_mode":"api_key","allowed":true,"reason_code":null})";
const std::string kManifest =
    R"({"schema_version":1,"organization_id":"org-1","site_id":"site-1","workflow_id":"company-article-v1",)"
    R"("title":"Launch posts","instruction_version":"v7","instructions":"Write.\n","allowed_tools":["stored_site_audit",)"
    R"("company_knowledge"],"output_schema":{"type":"object","a":[1,2.5]},"provider_policy":)" +
    kPolicy + R"(,"source_receipts":[{"source_id":"handbook","version":"3","scope":"organization"}]})";

// `text` with the first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

template <class F>
bool decodes(F&& read) {
  try {
    read();
    return true;
  } catch (const RecordError&) {
    return false;
  }
}

TEST(WorkflowRecords, Decoding) {
  struct Case {
    std::string text;
    bool decodes;
  };
  const Case manifests[] = {
      {kManifest, true},
      {replaced(kManifest, R"("schema_version":1)", R"("schema_version":2)"), true},
      {replaced(kManifest, R"("schema_version":1)", R"("schema_version":256)"), false},
      {replaced(kManifest, R"("schema_version":1)", R"("schema_version":-1)"), false},
      {replaced(kManifest, R"("schema_version":1)", R"("schema_version":1.0)"), false},
      {replaced(kManifest, R"("schema_version":1)", R"("schema_version":"1")"), false},
      {replaced(kManifest, R"("site_id":"site-1")", R"("site_id":"site-1","extra":1)"), false},
      {replaced(kManifest, R"("allowed":true)", R"("allowed":true,"extra":1)"), false},
      {replaced(kManifest, R"("scope":"organization")", R"("scope":"organization","extra":1)"), false},
      {replaced(kManifest, R"("title":"Launch posts")", R"("title":"Launch posts","title":"x")"), false},
      {replaced(kManifest, R"("revision":"r1")", R"("revision":"r1","revision":"r1")"), false},
      {replaced(kManifest, R"("version":"3")", R"("version":"3","version":"3")"), false},
      {replaced(kManifest, R"("type":"object")", R"("type":"object","type":"array")"), true},  // free-form
      {replaced(kManifest, R"("title":"Launch posts",)", ""), false},
      {replaced(kManifest, R"(,"reason_code":null)", ""), true},
      {replaced(kManifest, R"("allowed":true)", R"("allowed":"true")"), false},
      {replaced(kManifest, R"("company_knowledge")", "7"), false},
      {replaced(kManifest, R"([{"source_id")", R"([["handbook","3","organization"],{"source_id")"), false},
      {R"([1,"org-1"])", false},
  };
  for (const Case& c : manifests) {
    EXPECT_EQ(decodes([&] { manifest_from_text(c.text); }), c.decodes) << c.text;
  }
  for (std::string schema : {"null", "true", "0", "-1.5", R"("x")", "[]", "{}", R"({"k":{"k":[null]}})"}) {
    auto m = manifest_from_text(replaced(kManifest, R"({"type":"object","a":[1,2.5]})", schema));
    EXPECT_EQ(m.output_schema, json::parse(schema));
  }
  EXPECT_TRUE(decodes([] { policy_response_from_text(R"({"organization_id":"org-1","provider_policy":)" + kPolicy + "}"); }));
  EXPECT_FALSE(decodes([] { policy_response_from_text(R"({"organization_id":"org-1","provider_policy":)" + kPolicy + R"(,"x":0})"); }));
  EXPECT_FALSE(decodes([] { policy_response_from_text(R"({"organization_id":"org-1"})"); }));
  EXPECT_FALSE(decodes([] { receipt_from_text(R"({"source_id":"a","version":"1","scope":"site","x":null})"); }));
}

TEST(WorkflowRecords, AbsentReasonCodeIsNullEverywhere) {
  ProviderPolicy missing = policy_from_text(replaced(kPolicy, R"(,"reason_code":null)", ""));
  ProviderPolicy null = policy_from_text(kPolicy);
  EXPECT_EQ(missing, null);
  EXPECT_EQ(missing.reason_code, std::nullopt);
  EXPECT_EQ(to_text(missing), kPolicy);
  EXPECT_TRUE(to_json(missing).contains("reason_code"));
  ProviderPolicy given = null;
  given.reason_code = "gdpr";
  EXPECT_NE(given, null);
  EXPECT_EQ(policy_from_json(to_json(given)), given);
}

TEST(WorkflowRecords, RoundTripsThroughBothForms) {
  WorkflowManifest m = manifest_from_text(kManifest);
  EXPECT_EQ(to_text(m), replaced(kManifest, R"({"type":"object","a":[1,2.5]})", R"({"a":[1,2.5],"type":"object"})"));
  json value = to_json(m);
  EXPECT_EQ(manifest_from_json(value), m);
  EXPECT_EQ(manifest_from_text(quillo_core::util::dump(value)), m);
  EXPECT_EQ(quillo_core::util::dump(value["source_receipts"][0]),
            R"({"scope":"organization","source_id":"handbook","version":"3"})");
  EXPECT_TRUE(quillo_core::util::dump(value).starts_with(R"({"allowed_tools":["stored_site_audit","company_knowledge"],)"));

  // Equality is deep: the output schema compares as a JSON value, lists entry by entry.
  WorkflowManifest other = m;
  other.output_schema["a"][1] = 2.25;
  EXPECT_NE(other, m);
  other = m;
  other.source_receipts.push_back(other.source_receipts[0]);
  EXPECT_NE(other, m);
  other = m;
  other.provider_policy.revision = "r2";
  EXPECT_NE(other, m);
}

}  // namespace

// A site's stored audit fetched from the fake service: what a reply may hold, the
// limits and screens it passes, and the two forms it is written in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/orvane/audit.h"
#include "core/orvane/client.h"
#include "core/util/json.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/seeded_orvane.h"

namespace {

using namespace quillo_core::orvane;
using quillo_core::util::json;
using quillo_test::FakeResponse;

constexpr std::uint64_t k2p53 = 9'007'199'254'740'992ULL;
const std::string kUnreadable = "Invalid Orvane response";
const std::string kOversized = std::string(kInvalidAudit);

struct Fixture : quillo_test::SeededOrvane {
  // The audit of "s1" seeded as `audit`, fetched: "" on success, else the error.
  std::string fetch(const json& audit) {
    orvane->seed_audit("s1", audit);
    auto got = client->audit("s1");
    return got ? "" : got.error.text();
  }
};

json page(const std::string& id) {
  return {{"id", id}, {"url", "https://example.com/" + id}, {"path", "/" + id}, {"title", "T"}, {"status", "ok"}};
}

json recommendation(const std::string& id) {
  return {{"id", id},          {"page_url", nullptr},   {"page_path", "/"},   {"severity", "high"},
          {"category", "seo"}, {"title", "Add a title"}, {"recommendation", "Do it"},
          {"evidence", json::array()}, {"source_signals", json::array()}, {"status", "open"}};
}

json report() {
  return {{"id", "r1"},
          {"status", "completed"},
          {"website_url", "https://example.com"},
          {"created_at", "2026-01-01"},
          {"scores", {{"site", 50}, {"seo", 40.5}, {"geo", nullptr}}},
          {"counts",
           {{"total_pages", 1}, {"scanned_pages", 1}, {"completed_pages", 1}, {"failed_pages", 0},
            {"total_recommendations", 1}}},
          {"summary", {{"overview", "fine"}}},
          {"pages", json::array({page("p1")})},
          {"recommendations", json::array({recommendation("p1")})}};
}

json audit() {
  return {{"site_id", "s1"}, {"organization_id", "org-1"}, {"fetched_at", 1}, {"audit", report()},
          {"warnings", json::array()}};
}

json many(std::size_t n, const std::function<json(const std::string&)>& make) {
  json out = json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(make("i" + std::to_string(i)));
  return out;
}

// n arrays nested around a 1.
json nested(int n) { return n == 0 ? json(1) : json::array({nested(n - 1)}); }

TEST(OrvaneAudit, HoldsEveryRecordToItsLimits) {
  using Change = std::function<void(json&)>;
  auto rep = [](Change change) { return [change](json& a) { change(a["audit"]); }; };
  struct Case {
    std::string name;
    Change change;
    std::string error;
  } cases[] = {
      {"as built", [](json&) {}, ""},
      {"no report", [](json& a) { a.erase("audit"); }, ""},
      {"a null report", [](json& a) { a["audit"] = nullptr; }, ""},
      {"status complete", rep([](json& r) { r["status"] = "complete"; }), kOversized},
      {"status running", rep([](json& r) { r["status"] = "running"; }), kOversized},
      {"status Completed", rep([](json& r) { r["status"] = "Completed"; }), kOversized},
      {"scores 0, 100, -0", rep([](json& r) { r["scores"] = {{"site", 0}, {"seo", 100}, {"geo", -0.0}}; }), ""},
      {"a score missing", rep([](json& r) { r["scores"] = {{"site", 1}, {"seo", 1}}; }), ""},
      {"a score 100.0001", rep([](json& r) { r["scores"]["seo"] = 100.0001; }), kOversized},
      {"a score -1", rep([](json& r) { r["scores"]["geo"] = -1; }), kOversized},
      {"a score as text", rep([](json& r) { r["scores"]["geo"] = "1"; }), kUnreadable},
      {"fetched_at 2^53 - 1", [](json& a) { a["fetched_at"] = k2p53 - 1; }, ""},
      {"fetched_at 2^53", [](json& a) { a["fetched_at"] = k2p53; }, kOversized},
      {"a count 2^53 - 1", rep([](json& r) { r["counts"]["failed_pages"] = k2p53 - 1; }), ""},
      {"a count 2^53", rep([](json& r) { r["counts"]["failed_pages"] = k2p53; }), kOversized},
      {"a negative count", rep([](json& r) { r["counts"]["total_pages"] = -1; }), kUnreadable},
      {"a fractional count", rep([](json& r) { r["counts"]["total_pages"] = 1.5; }), kUnreadable},
      {"100 warnings", [](json& a) { a["warnings"] = json::array(); for (int i = 0; i < 100; ++i) a["warnings"].push_back("w"); }, ""},
      {"101 warnings", [](json& a) { a["warnings"] = json::array(); for (int i = 0; i < 101; ++i) a["warnings"].push_back("w"); }, kOversized},
      {"a warning of 4096 bytes, an empty one, one with a line break",
       [](json& a) { a["warnings"] = {std::string(4096, 'w'), "", "a\nb"}; }, ""},
      {"a warning of 4097 bytes", [](json& a) { a["warnings"] = {std::string(4097, 'w')}; }, kOversized},
      {"1000 pages", rep([](json& r) { r["pages"] = many(1000, page); }), ""},
      {"1001 pages", rep([](json& r) { r["pages"] = many(1001, page); }), kOversized},
      {"5000 recommendations", rep([](json& r) { r["recommendations"] = many(5000, recommendation); }), ""},
      {"5001 recommendations", rep([](json& r) { r["recommendations"] = many(5001, recommendation); }), kOversized},
      {"two pages with one id", rep([](json& r) { r["pages"] = {page("x"), page("x")}; }), kOversized},
      {"two recommendations with one id",
       rep([](json& r) { r["recommendations"] = {recommendation("x"), recommendation("x")}; }), kOversized},
      {"a page id \"..\"", rep([](json& r) { r["pages"][0]["id"] = ".."; }), "Invalid Orvane identifier"},
      {"a page title of 32768 bytes", rep([](json& r) { r["pages"][0]["title"] = std::string(32768, 't'); }), ""},
      {"a page title of 32769 bytes", rep([](json& r) { r["pages"][0]["title"] = std::string(32769, 't'); }),
       kOversized},
      {"a recommendation of 262144 bytes",
       rep([](json& r) { r["recommendations"][0]["recommendation"] = std::string(262144, 'r'); }), ""},
      {"a recommendation of 262145 bytes",
       rep([](json& r) { r["recommendations"][0]["recommendation"] = std::string(262145, 'r'); }), kOversized},
      {"an empty recommendation title", rep([](json& r) { r["recommendations"][0]["title"] = ""; }), ""},
      {"an empty severity", rep([](json& r) { r["recommendations"][0]["severity"] = ""; }), kOversized},
      {"a page url with an at sign", rep([](json& r) { r["pages"][0]["url"] = "https://u@h/"; }), kOversized},
      {"another site", [](json& a) { a["site_id"] = "S1"; }, "Orvane audit identity mismatch"},
      {"another organization", [](json& a) { a["organization_id"] = "org-2"; }, "Orvane audit identity mismatch"},
      {"an empty site id", [](json& a) { a["site_id"] = ""; }, "Invalid Orvane identifier"},
  };
  Fixture f;
  for (const auto& c : cases) {
    json a = audit();
    c.change(a);
    EXPECT_EQ(f.fetch(a), c.error) << c.name;
  }
  // A refused audit still counts as the request's success.
  EXPECT_EQ(f.client->snapshot().kind, "connected");
  EXPECT_FALSE(f.client->snapshot().error);
}

TEST(OrvaneAudit, ReadsStrictRecordsButFreeFormValuesAsTheyCome) {
  Fixture f;
  // An undeclared key, at each level of the records, is refused; inside the
  // free-form members it is carried.
  const std::function<void(json&)> undeclared[] = {
      [](json& a) { a["extra"] = 1; },
      [](json& a) { a["audit"]["extra"] = 1; },
      [](json& a) { a["audit"]["scores"]["extra"] = 1; },
      [](json& a) { a["audit"]["counts"]["extra"] = 1; },
      [](json& a) { a["audit"]["pages"][0]["extra"] = 1; },
      [](json& a) { a["audit"]["recommendations"][0]["extra"] = 1; },
      [](json& a) { a["audit"]["summary"] = nullptr; },
      [](json& a) { a["audit"]["summary"] = json::array(); },
      [](json& a) { a["audit"].erase("pages"); },
  };
  for (std::size_t i = 0; i < std::size(undeclared); ++i) {
    json a = audit();
    undeclared[i](a);
    EXPECT_EQ(f.fetch(a), kUnreadable) << i;
  }
  json a = audit();
  a["audit"]["summary"]["extra"] = 1;
  a["audit"]["recommendations"][0]["evidence"] = {{{"extra", 1}}};
  EXPECT_EQ(f.fetch(a), "");

  // A repeated key: refused in a record, the last value kept inside free-form.
  const std::string rec = quillo_core::util::dump(recommendation("x"));
  const std::string head = R"({"site_id":"s1","organization_id":"org-1","fetched_at":1,"warnings":[],"audit":)";
  auto with_report = [&](const std::string& summary, const std::string& pages) {
    return head + R"({"id":"r1","status":"completed","website_url":"https://e.com","created_at":"c",)" +
           R"("scores":[null,null,null],"counts":[1,1,1,0,1],"summary":)" + summary + R"(,"pages":)" + pages +
           R"(,"recommendations":[)" + rec + "]}}";
  };
  f.orvane->script("GET", "/api/quillo/v1/sites/s1/audit",
                   FakeResponse::json(200, with_report(R"({"b":1,"a":2,"b":3})", "[]")));
  auto got = f.client->audit("s1");
  ASSERT_TRUE(got) << got.error.text();
  EXPECT_EQ(quillo_core::util::dump(got->audit->summary), R"({"a":2,"b":3})");
  // Array forms: written back in the command reply form, absent as null.
  EXPECT_EQ(quillo_core::util::dump(json(write_site_audit(*got)["audit"]["completed_at"])), "null");
  EXPECT_EQ(quillo_core::util::dump(json(write_site_audit(*got)["audit"]["scores"])),
            R"({"geo":null,"seo":null,"site":null})");
  f.orvane->script("GET", "/api/quillo/v1/sites/s1/audit",
                   FakeResponse::json(200, with_report("{}", R"([{"id":"p","id":"p","url":"https://e.com","path":"/","status":"s"}])")));
  got = f.client->audit("s1");
  EXPECT_EQ(got ? "" : got.error.text(), kUnreadable);
}

TEST(OrvaneAudit, ScreensFreeFormKeysDepthAndBudget) {
  Fixture f;
  struct Case {
    std::string name;
    json summary;
    json evidence;
    std::string error;
  } cases[] = {
      {"Access-Token in summary", {{"a", {{"Access-Token", 1}}}}, json::array(), kOversized},
      {"client_secret inside evidence", json::object(), {{{"x", {{"client_secret", "s"}}}}}, kOversized},
      {"API Key at the top of summary", {{"API Key", 1}}, json::array(), kOversized},
      {"token and x_api_key", {{"token", 1}, {"x_api_key", 2}}, {{{"token", 1}}}, ""},
      // The summary's entry sits at depth 3 of the record: 29 arrays around a
      // value put that value at depth 32.
      {"depth 32", {{"a", nested(29)}}, json::array(), ""},
      {"depth 33", {{"a", nested(30)}}, json::array(), kOversized},
      // An evidence element sits at depth 5.
      {"evidence at depth 33", json::object(), json::array({nested(28)}), kOversized},
      {"evidence at depth 32", json::object(), json::array({nested(27)}), ""},
  };
  for (const auto& c : cases) {
    json a = audit();
    a["audit"]["summary"] = c.summary;
    a["audit"]["recommendations"][0]["evidence"] = c.evidence;
    EXPECT_EQ(f.fetch(a), c.error) << c.name;
  }
}

// Every value of `v`, itself included.
std::size_t values_in(const json& v) {
  std::size_t n = 1;
  if (v.is_structured()) {
    for (const json& e : v) n += values_in(e);
  }
  return n;
}

TEST(OrvaneAudit, OneBudgetCoversTheWholeRecord) {
  Fixture f;
  // The value form of the base audit written out by hand: every key, absent as null.
  json base = audit();
  base["audit"]["completed_at"] = nullptr;
  for (const char* key : {"current_value", "suggested_value", "impact", "effort", "confidence"}) {
    base["audit"]["recommendations"][0][key] = nullptr;
  }
  base["audit"]["summary"] = {{"fill", json::array()}};
  const std::size_t room = 100'000 - values_in(base);
  for (std::size_t extra : {room, room + 1}) {
    json a = base;
    a["audit"]["summary"]["fill"] = json(std::vector<int>(extra, 0));
    EXPECT_EQ(f.fetch(a), extra == room ? "" : kOversized) << extra;
  }
  // The walk is shared: the same free-form content spread over two lists fails too.
  json a = base;
  a["audit"]["summary"]["fill"] = json(std::vector<int>(room - room / 2, 0));
  a["audit"]["recommendations"][0]["source_signals"] = json(std::vector<int>(room / 2 + 1, 0));
  EXPECT_EQ(f.fetch(a), kOversized);
}

TEST(OrvaneAudit, ADeeplyNestedReplyIsRefusedWithoutRecursion) {
  Fixture f;
  const std::size_t half = kAuditReplyCap / 2;
  f.orvane->script("GET", "/api/quillo/v1/sites/s1/audit",
                   FakeResponse::json(200, std::string(half, '[') + std::string(half, ']')));
  auto got = f.client->audit("s1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error.text(), kUnreadable);
}

TEST(OrvaneAudit, ChecksTheSiteIdBeforeSending) {
  Fixture f;
  for (const std::string& site : {std::string(), std::string(513, 's'), std::string("."), std::string(".."),
                                 std::string("a\nb")}) {
    auto got = f.client->audit(site);
    EXPECT_EQ(got ? "" : got.error.text(), "Invalid Orvane identifier") << site.size();
  }
  for (const auto& r : f.orvane->log()) EXPECT_EQ(r.target.find("/audit"), std::string::npos) << r.target;
}

}  // namespace

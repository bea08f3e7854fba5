// The follow-up answer: accepted only for the bound draft and a known state, with
// its measurements handed on as numbers or null.
#include "core/publishing/follow_up.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "answer_verdicts.h"
#include "core/util/json.h"

namespace {

using namespace quillo_core::publishing;
using answer_verdicts::bound_binding;
using answer_verdicts::expect_verdict;
using answer_verdicts::verdict;
using quillo_core::util::dump;
using quillo_core::util::json;

// An answer that passes as it stands: draft d1 is the one in bound_binding, and the optional
// fields are left out. Each case starts from it, so a refusal can be traced to what that case
// changed.
json follow_up() {
  return json::parse(R"({"draft_id":"d1","enabled":true,"state":"pending","evidence":[]})");
}

// The same error is expected for a malformed answer, a foreign draft and an unknown state, so a
// failing row does not show by itself whether read_follow_up or check_follow_up is responsible.
TEST(FollowUp, AcceptsTheBoundDraftInAKnownState) {
  struct Case {
    std::string label;
    std::function<void(json&)> change;
    std::optional<ErrorText> expected;
  };
  // An empty optional stands for acceptance.
  const std::optional<ErrorText> pass;
  const ErrorText invalid = kInvalidOrOversizedResponse;
  const Case cases[] = {
      {"pending", [](json&) {}, pass},
      {"ready", [](json& v) { v["state"] = "ready"; }, pass},
      {"error", [](json& v) { v["state"] = "error"; }, pass},
      {"cancelled", [](json& v) { v["state"] = "cancelled"; }, pass},
      {"unavailable", [](json& v) { v["state"] = "unavailable"; }, pass},
      {"Ready", [](json& v) { v["state"] = "Ready"; }, invalid},
      {"another draft", [](json& v) { v["draft_id"] = "d2"; }, invalid},
      {"switched off, every field",
       [](json& v) {
         v["enabled"] = false;
         v["due_at"] = "d";
         v["publication_id"] = "op-9";
         v["window_start"] = "s";
         v["window_end"] = "e";
         v["next_action"] = "Wait.";
         // The JSON library turns a list of pairs that start with strings into an object, so the
         // outermost braces give an array holding one evidence object. The null reason_code is
         // accepted like an absent one.
         v["evidence"] = {{{"metric", "page_views"}, {"value", 1.5}, {"reason_code", nullptr}}};
       },
       pass},
      {"enabled as text", [](json& v) { v["enabled"] = "true"; }, invalid},
      {"value as text", [](json& v) { v["evidence"] = {{{"metric", "m"}, {"value", "12"}}}; }, invalid},
      {"value as boolean", [](json& v) { v["evidence"] = {{{"metric", "m"}, {"value", true}}}; }, invalid},
      {"value past the bounds", [](json& v) { v["evidence"] = {{{"metric", "m"}, {"value", 1e16}}}; }, invalid},
      {"no evidence", [](json& v) { v.erase("evidence"); }, invalid},
      {"an undeclared key", [](json& v) { v["score"] = 1; }, invalid},
      {"an undeclared evidence key", [](json& v) { v["evidence"] = {{{"metric", "m"}, {"unit", "s"}}}; }, invalid},
  };
  for (const Case& c : cases) {
    // Every case edits a fresh copy, so no change carries over to the next.
    json value = follow_up();
    c.change(value);
    expect_verdict(c.label, verdict(value, read_follow_up, check_follow_up, bound_binding()), c.expected);
  }
  PublicationBinding no_draft = bound_binding();
  // The same answer passes with a bound draft. Without one there is nothing for its draft_id to
  // agree with, and that has to count as a refusal, not as a check to skip.
  no_draft.draft_id.reset();
  expect_verdict("no bound draft", verdict(follow_up(), read_follow_up, check_follow_up, no_draft), invalid);
}

TEST(FollowUp, IsWrittenWithNullsAndNumbers) {
  json value = follow_up();
  // The values cover each way a number is written: 12.0 loses its fraction and comes out as 12,
  // while 0.25 and -3 stay as they are. A missing value and an explicit null both come out as
  // null.
  value["evidence"] = {{{"metric", "clicks"}, {"value", 12}},
                       {{"metric", "reads"}, {"value", 12.0}},
                       {{"metric", "share"}, {"value", 0.25}},
                       {{"metric", "drop"}, {"value", -3}},
                       {{"metric", "rank"}, {"reason_code", "NOT_INDEXED"}},
                       {{"metric", "dwell"}, {"value", nullptr}}};
  auto decoded = decode(value, read_follow_up);
  ASSERT_TRUE(decoded);
  // The draft is compared with the binding, so an empty request is enough here.
  ASSERT_TRUE(check_follow_up(*decoded, bound_binding(), json::object()));
  // Comparing the whole text fixes the key order too, and requires unset optional fields to appear
  // as null instead of being dropped.
  EXPECT_EQ(dump(to_record(*decoded)),
            R"({"draft_id":"d1","enabled":true,"state":"pending","due_at":null,"publication_id":null,)"
            R"("window_start":null,"window_end":null,"evidence":[)"
            R"({"metric":"clicks","value":12,"reason_code":null},{"metric":"reads","value":12,"reason_code":null},)"
            R"({"metric":"share","value":0.25,"reason_code":null},{"metric":"drop","value":-3,"reason_code":null},)"
            R"({"metric":"rank","value":null,"reason_code":"NOT_INDEXED"},)"
            R"({"metric":"dwell","value":null,"reason_code":null}],"next_action":null})");
}

}  // namespace

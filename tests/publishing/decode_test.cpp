#include "core/publishing/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/publishing/binding.h"
#include "core/util/json.h"

namespace {

using namespace quillo_core::publishing;
using quillo_core::util::json;

bool bounded(const json& value) {
  std::size_t budget = kAnswerNodes;
  return bounded_json(value, 0, budget);
}

// An answer of 1 + 20 arrays + leaves nodes: every inner array holds 999 nulls,
// except that `short_at` holds one fewer and `long_at` one more (-1: none).
json answer_of_arrays(int short_at, int long_at) {
  json answer = json::array();
  for (int i = 0; i < 20; ++i) {
    int leaves = 999 - (i == short_at) + (i == long_at);
    answer.push_back(json(std::vector<json>(static_cast<std::size_t>(leaves), nullptr)));
  }
  return answer;
}

// `inside` arrays nested inside the answer's array, the innermost empty (at depth
// `inside`).
json nested(int inside) {
  json value = json::array();
  for (int i = 1; i < inside; ++i) value = json::array({value});
  return json::array({value});
}

TEST(BoundedJson, NodeBudgetCountsEveryNodeWhereverTheExcessLies) {
  EXPECT_TRUE(bounded(answer_of_arrays(5, -1)));  // exactly 20,000 nodes
  for (int excess_at : {0, 10, 19}) {
    EXPECT_FALSE(bounded(answer_of_arrays(-1, excess_at))) << excess_at;  // 20,001
  }
  // The budget belongs to the caller and is spent by the walk.
  std::size_t budget = 3;
  EXPECT_TRUE(bounded_json(json::array({1, 2}), 0, budget));
  EXPECT_EQ(budget, 0u);
  EXPECT_FALSE(bounded_json(nullptr, 0, budget));
}

TEST(BoundedJson, Boundaries) {
  const struct {
    const char* name;
    json value;
    bool passes;
  } cases[] = {
      {"depth 24", nested(24), true},
      {"depth 25", nested(25), false},
      {"2^53 - 1", json(std::int64_t{9007199254740991}), true},
      {"2^53", json(std::int64_t{9007199254740992}), false},
      {"-2^53", json(std::int64_t{-9007199254740992}), false},
      {"-(2^53 - 1)", json(std::int64_t{-9007199254740991}), true},
      {"2^64 - 1", json(UINT64_MAX), false},
      {"1e16", json::parse("1e16"), false},
      {"9007199254740992.0", json::parse("9007199254740992.0"), false},
      {"0.5", json(0.5), true},
      {"key of 128 bytes", json{{std::string(128, 'k'), nullptr}}, true},
      {"key of 129 bytes", json{{std::string(129, 'k'), nullptr}}, false},
      {"1000 elements", json(std::vector<int>(1000, 0)), true},
      {"1001 elements", json(std::vector<int>(1001, 0)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded(c.value), c.passes) << c.name;
  }
  json members = json::object();
  for (int i = 0; i < 1000; ++i) members["k" + std::to_string(i)] = i;
  EXPECT_TRUE(bounded(members));
  members["one more"] = 0;
  EXPECT_FALSE(bounded(members));
  // The depth passed in counts: the same value one level further down fails.
  std::size_t budget = kAnswerNodes;
  EXPECT_FALSE(bounded_json(nested(24), 1, budget));
}

TEST(BoundedJson, AStringAtTheLimitPassesTheNodesButNotTheCompactLength) {
  json answer(std::string(16777216, 'a'));
  EXPECT_TRUE(bounded(answer));
  auto checked = check_bounds(answer);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error, failure(kInvalidOrOversizedResponse));
  EXPECT_FALSE(bounded(json(std::string(16777217, 'a'))));
  EXPECT_TRUE(check_bounds(json(std::string(16777214, 'a'))));  // 16,777,216 with its quotes
}

TEST(CompactLength, CountsNlohmannsEscapesByteForByte) {
  // Only the quotation mark, the reverse solidus and U+0000 to U+001F are escaped,
  // in lower-case hex; DEL, the slash and non-ASCII letters are written as they are.
  json value = {{"text", "\"\\\x01\x1f\x7f/\xc3\xa9"}};
  const std::string golden = "{\"text\":\"\\\"\\\\\\u0001\\u001f\x7f/\xc3\xa9\"}";
  EXPECT_EQ(quillo_core::util::dump(value), golden);
  EXPECT_EQ(quillo_core::util::dump_length(value), golden.size());
  json mixed = json::parse(R"({"b":[1,-2,0.5,true,null,"\n\t"],"a":{"":[]}})");
  EXPECT_EQ(quillo_core::util::dump_length(mixed), quillo_core::util::dump(mixed).size());
}

const char* const kOperation = R"({"operation_id":"op_1","draft_id":"d1","revision_id":"r1","state":"queued",
  "cms_committed":null,"media_effects":"none","uploaded_asset_ids":["a1"],"permalink":null,
  "remote_revision":null,"inventory_status":"pending","error_code":null,"updated_at":"2026-01-01T00:00:00Z"})";

TEST(Decode, ReadsARecordOrGivesTheOneError) {
  auto operation = decode(json::parse(kOperation), read_operation);
  ASSERT_TRUE(operation);
  EXPECT_EQ(operation->uploaded_asset_ids, std::vector<std::string>{"a1"});

  json with_debug = json::parse(kOperation);
  with_debug["debug"] = true;
  json too_deep = json::parse(kOperation);
  too_deep["uploaded_asset_ids"] = nested(30);
  for (const json& answer : {with_debug, json(nullptr), too_deep, json::array()}) {
    auto refused = decode(answer, read_operation);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error, failure(kInvalidOrOversizedResponse));
  }
}

}  // namespace

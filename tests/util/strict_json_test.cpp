/*
 * Pins down the strict JSON parsers: what they accept, which kind of error each refusal carries,
 * and the error texts. Most checks go through failure, which turns a StrictJsonError into its kind
 * and message and gives nothing for a text that parses. The NUL test runs its texts through
 * parse_strict_json, the ordered parser and the repeat-noting one, as all three must refuse them.
 * The last test compares accepted values with those of the ordinary parser.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/util/strict_json.h"

namespace {

using namespace quillo_core::util;
using Kind = StrictJsonError::Kind;

// All the opening characters, then all the closing ones: nested(2, '[', ']') is [[]], two levels
// deep.
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// The error kind and text, or nothing when the text parses.
std::optional<std::pair<Kind, std::string>> failure(const std::string& text) {
  try {
    parse_strict_json(text);
    return std::nullopt;
  } catch (const StrictJsonError& e) {
    return std::make_pair(e.kind(), std::string(e.what()));
  }
}

TEST(StrictJson, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    std::optional<Kind> error;
  };
  // The bracket rows test both sides of the limit: kStrictJsonMaxDepth levels parse and one more
  // is TooDeep. A million levels must end in the same error and not exhaust the stack.
  const Case cases[] = {
      {R"({"a":1,"b":[true,null,"x",-2,3.5],"c":{"a":{}}})", std::nullopt},
      {R"([{"a":1},{"a":2}])", std::nullopt},           // the same name in sibling objects
      {R"({"a":{"a":{"a":1}}})", std::nullopt},         // and at different levels
      {"  \"text\"\n", std::nullopt},
      {R"({"a":1,"a":1})", Kind::RepeatedMember},
      {R"({"x":[{"k":"v","k":"w"}]})", Kind::RepeatedMember},
      {R"({"a":1,"b":{"c":2},"b":3})", Kind::RepeatedMember},
      {"", Kind::Syntax},
      {R"({"a":1)", Kind::Syntax},
      {R"({"a":1} x)", Kind::Syntax},                   // something after the value
      {R"({"a":1,})", Kind::Syntax},
      {"{\"a\":1 /* note */}", Kind::Syntax},
      {"\"\xC3\x28\"", Kind::Syntax},                    // not UTF-8 inside a string
      {nested(kStrictJsonMaxDepth, '[', ']'), std::nullopt},
      {nested(kStrictJsonMaxDepth + 1, '[', ']'), Kind::TooDeep},
      {nested(1000000, '[', ']'), Kind::TooDeep},
  };
  for (const Case& c : cases) {
    auto got = failure(c.text);
    SCOPED_TRACE(c.text.substr(0, 60));
    // Stops here on a mismatch, because c.error is dereferenced below and has a value only if both
    // sides agree that there is an error.
    ASSERT_EQ(got.has_value(), c.error.has_value()) << (got ? got->second : "");
    if (got) {
      EXPECT_EQ(got->first, *c.error);
    }
  }
}

TEST(StrictJson, RefusesANulByte) {
  using namespace std::string_literals;
  // A NUL byte ends nothing: whatever follows it is still part of the text.
  const std::string cases[] = {
      "{\"id\":1}\0{{{"s,
      "{\"id\":1}\0"s,
      "{\"id\":1}\0 "s,
      "[1,2]\0[3]"s,
      "\0{\"id\":1}"s,
      "{\"id\":\0 1}"s,
      "{\"id\":\"a\0b\"}"s,
      "1\0"s,
      "\0"s,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto got = failure(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, Kind::Syntax);
    EXPECT_THROW(parse_strict_ordered_json(text), StrictJsonError);
    EXPECT_THROW(parse_json_noting_repeats(text), StrictJsonError);
  }
  // Written as an escape, U+0000 is an ordinary character of a string.
  EXPECT_EQ(parse_strict_json(R"({"id":"a\u0000b"})")["id"], "a\0b"s);
}

TEST(StrictJson, ErrorTexts) {
  EXPECT_EQ(failure(R"({"doc_id":"a.md","doc_id":"b.md"})")->second, "repeated member \"doc_id\"");
  try {
    parse_strict_ordered_json(R"({"a":{"say \"hi\"":1,"say \"hi\"":2}})");
    ADD_FAILURE() << "no error";
  } catch (const StrictJsonError& e) {
    // member() gives the name with its escapes resolved, so the quotes are bare here, unlike in
    // the source text.
    EXPECT_EQ(e.member(), "say \"hi\"");
  }
  EXPECT_EQ(failure(nested(200, '[', ']'))->second, "JSON nested too deeply");
  std::string syntax = failure(R"({"a":)")->second;
  // The text is five characters long, so the error is at column 6, just past its end. Only the
  // start is compared; the rest of the message is left open.
  EXPECT_TRUE(syntax.starts_with("parse error at line 1, column 6")) << syntax;
}

TEST(StrictJson, BuildsTheValue) {
  // Objects inside objects at the depth cap, mixed with arrays.
  std::string deep;
  // Each round opens an object and an array, two levels, so half the maximum number of rounds is
  // enough to reach the cap.
  for (std::size_t i = 0; i < kStrictJsonMaxDepth / 2; ++i) deep += R"({"k":[)";
  deep += "7";
  for (std::size_t i = 0; i < kStrictJsonMaxDepth / 2; ++i) deep += "]}";
  json value = parse_strict_json(deep);
  const json* at = &value;
  // Steps down one object and one array per round and ends at the innermost 7.
  for (std::size_t i = 0; i < kStrictJsonMaxDepth / 2; ++i) at = &(*at)["k"][0];
  EXPECT_EQ(*at, 7);

  json doc = parse_strict_json(R"({"s":"a\"b\\c\u0000é","n":[1,-1,18446744073709551615,0.5],"o":{}})");
  EXPECT_EQ(doc, json::parse(R"({"s":"a\"b\\c\u0000é","n":[1,-1,18446744073709551615,0.5],"o":{}})"));

  ordered_json ordered = parse_strict_ordered_json(R"({"z":1,"a":{"y":2,"b":3}})");
  // The keys stay as written, z before a and y before b, where a plain json would sort them.
  EXPECT_EQ(dump(ordered), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_THROW(parse_strict_ordered_json(R"({"z":1,"a":2,"z":3})"), StrictJsonError);
}

}  // namespace

/*
 * Checks the record kit on a small two-level record. JSON text goes through read_record_text to a
 * RecordNode, a RecordReader takes the declared fields from that node, and the outcome is a Sample
 * or a RecordError. The reading helpers pass a Rules value along, so one table can run the same
 * reader with unknown keys refused or ignored and with the array form on or off. Writing goes the
 * other way through write_sample and is checked as exact text and by reading it back. The last two
 * tests leave records aside: one checks the parse that notes repeated keys, the other that a
 * counted length equals the length of the dumped text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/record.h"

namespace {

using namespace quillo_core::util;

// A small record family in the shape the service records take: a nested record,
// a list of records, a free-form member, an optional text and two integer sizes.
struct Item {
  std::string id;
  std::optional<std::string> note;
  bool operator==(const Item&) const = default;
};

// The members stand in the same order as kSampleFields. read_sample and the write test fill the
// struct by position, so moving a member means changing both.
struct Sample {
  std::uint8_t version = 0;
  std::string name;
  std::vector<Item> items;
  json extra;
  std::uint64_t stamp = 0;
  // Compares items in list order, so a round trip that reordered them would not pass as equal.
  bool operator==(const Sample&) const = default;
};

// The order counts as well as the names: in the array form a value is matched by position, so
// ["a",null] gives id "a" and a null note.
constexpr std::string_view kItemFields[] = {"id", "note"};
constexpr std::string_view kSampleFields[] = {"version", "name", "items", "extra", "stamp"};

// The defaults are the strict choice: an undeclared key is refused and only the object form reads.
// A table row writes {} to get them.
struct Rules {
  UnknownKeys unknown = UnknownKeys::Refuse;
  RecordForm form = RecordForm::Object;
};

// Builds the Sample in one braced return, whose parts are evaluated left to right, so the fields
// are taken in declared order. The number type sets the range: version as std::uint8_t takes 255
// and refuses 256.
Sample read_sample(const RecordNode& node, Rules rules) {
  RecordReader r(node, {kSampleFields, rules.unknown, rules.form});
  auto read_item = [&](const RecordNode& n) {
    // Items are read under the same rules as the outer record, so when arrays are allowed each
    // item may take either form, whatever form its parent has.
    RecordReader item(n, {kItemFields, rules.unknown, rules.form});
    // text needs the key to be there with a string in it, while optional_text gives nullopt both
    // for a missing note and for a null one.
    return Item{item.text("id"), item.optional_text("note")};
  };
  return {r.number<std::uint8_t>("version"), r.text("name"), as_list(r.field("items"), read_item),
          as_any(r.field("extra")), r.number<std::uint64_t>("stamp")};
}

// ordered_json keeps keys in the order they are added, which is what makes the written text start
// with version. The list starts as an explicit array, because a default value is null and an empty
// items would then be written as null instead of [].
ordered_json write_sample(const Sample& s) {
  ordered_json items = ordered_json::array();
  // Each inner pair begins with a string, so the braces make an object and not an array of arrays.
  // An absent note is written as null; its key stays.
  for (const Item& item : s.items) items.push_back({{"id", item.id}, {"note", or_null(item.note)}});
  return {{"version", s.version}, {"name", s.name}, {"items", items}, {"extra", s.extra}, {"stamp", s.stamp}};
}

// Turns a refusal into nullopt. Only RecordError is caught, so syntax and depth errors must arrive
// as that type too; another exception would fail the test.
std::optional<Sample> read(const std::string& text, Rules rules = {}) {
  try {
    return read_record_text(text, [&](const RecordNode& n) { return read_sample(n, rules); });
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

// Splices raw JSON pieces into a valid record. version is text, so forms such as 1.0, -0 or "1"
// can be tried, and more goes in after stamp and must bring its own leading comma. with("1") gives
// version 1, one item with a null note, an empty extra and stamp 7.
std::string with(const std::string& version, const std::string& extra = "{}", const std::string& more = "") {
  return R"({"version":)" + version + R"(,"name":"n","items":[{"id":"a","note":null}],"extra":)" + extra +
         R"(,"stamp":7)" + more + "}";
}

TEST(RecordKit, ReadsOrRefusesWhole) {
  // Placed in extra, these brackets sit inside the record's own object, so the whole text nests
  // 130 levels.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string text;
    Rules rules;
    bool reads;
  };
  // The table asks only whether a text reads; the values are compared in later tests. Many rows
  // stand in pairs that differ in one point, such as a stamp of 18446744073709551615, the largest
  // 64-bit unsigned number, and the same plus one.
  const Case cases[] = {
      {with("1"), {}, true},
      {with("255"), {}, true},
      {with("256"), {}, false},  // past u8
      {with("1.0"), {}, false},
      {with("-0"), {}, false},
      {with("-1"), {}, false},
      {with("1e2"), {}, false},
      {with("\"1\""), {}, false},
      {with("1", "{}", R"(,"other":1)"), {}, false},                                     // undeclared key refused
      {with("1", "{}", R"(,"other":1)"), {UnknownKeys::Ignore}, true},                   // or ignored
      {with("1", "{}", R"(,"other":{"r":1,"r":2})"), {UnknownKeys::Ignore}, true},       // repeat inside an ignored key
      {with("1", "{}", R"(,"other":1,"other":2)"), {UnknownKeys::Ignore}, false},        // repeat in the record itself
      {with("1", "{}", R"(,"name":"m")"), {}, false},                                    // a declared key twice
      {with("1", R"({"k":1,"k":{"deep":[1,{"d":1,"d":2}]}})"), {}, true},                // repeats inside free-form
      {R"({"version":1,"name":"n","items":[{"id":"a","id":"b"}],"extra":1,"stamp":7})", {}, false},
      {R"({"version":1,"name":"n","items":[{"id":"a"}],"extra":null,"stamp":7})", {}, true},  // note missing
      {R"({"version":1,"name":"n","items":[{}],"extra":1,"stamp":7})", {}, false},             // id missing
      {R"({"version":1,"name":"n","items":[{"id":null}],"extra":1,"stamp":7})", {}, false},
      {R"({"version":1,"name":"n","items":{},"extra":1,"stamp":7})", {}, false},
      {R"({"version":1,"name":"n","items":[],"stamp":7})", {}, false},  // free-form value required
      {R"([1,"n",[["a",null]],{},7])", {UnknownKeys::Refuse, RecordForm::ObjectOrArray}, true},
      {R"([1,"n",[{"id":"a"}],{},7])", {UnknownKeys::Refuse, RecordForm::ObjectOrArray}, true},
      {R"([1,"n",[["a"]],{},7])", {UnknownKeys::Refuse, RecordForm::ObjectOrArray}, false},  // one short
      {R"([1,"n",[],{},7,8])", {UnknownKeys::Refuse, RecordForm::ObjectOrArray}, false},     // one long
      {R"([1,"n",[],{},7])", {}, false},  // the array form only where allowed
      {R"({"version":1,"name":"n","items":[],"extra":1,"stamp":18446744073709551615})", {}, true},
      {R"({"version":1,"name":"n","items":[],"extra":1,"stamp":18446744073709551616})", {}, false},
      {with("1", deep), {}, false},  // 129 levels refused while noting repeats too
      {with("1", "{") , {}, false},
      {"null", {}, false},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters so that the bracket row does not flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(read(c.text, c.rules).has_value(), c.reads);
  }
}

TEST(RecordKit, ListsOfUnsigned32) {
  // The top-level value is the list itself, so as_numbers serves directly as the reader. An empty
  // list is a result of its own and differs from the nullopt of a refusal.
  auto numbers = [](const std::string& text) -> std::optional<std::vector<std::uint32_t>> {
    try {
      return read_record_text(text, as_numbers<std::uint32_t>);
    } catch (const RecordError&) {
      return std::nullopt;
    }
  };
  EXPECT_EQ(numbers("[0,7,4294967295]"), (std::vector<std::uint32_t>{0, 7, 4294967295u}));
  EXPECT_EQ(numbers("[]"), std::vector<std::uint32_t>{});
  // One broken rule each: past the 32-bit range, below zero, a fraction form even though its value
  // is whole, a null element, and two values that are no list.
  for (const char* text : {"[4294967296]", "[-1]", "[1.0]", "[null]", "{}", "1"}) {
    EXPECT_EQ(numbers(text), std::nullopt) << text;
  }
}

// A repeat that would refuse the record is allowed inside extra. The first "k" is replaced by the
// second, and within that one z goes from 2 to 3, leaving {"z":3}.
TEST(RecordKit, KeepsTheLastValueOfFreeFormRepeats) {
  auto sample = read(with("1", R"({"k":1,"b":[true],"k":{"z":2,"z":3}})"));
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->extra, json::parse(R"({"b":[true],"k":{"z":3}})"));
}

TEST(RecordKit, WritesBothFormsAndReadsThemBack) {
  // The items stand as b then a, and extra is given as z then a, so the expected texts show what
  // is sorted and what is not: the list keeps its order, while extra, a plain json, sorts its
  // keys.
  Sample sample{1, "quote \" slash / tab \t \x01 é", {{"b", std::nullopt}, {"a", "x"}}, json::parse(R"({"z":1,"a":[]})"), 9};
  std::string text = record_text(write_sample(sample));
  // Quotes, the tab and the control character are escaped, while the slash and the UTF-8 bytes of
  // é are written as they are.
  EXPECT_EQ(text,
            "{\"version\":1,\"name\":\"quote \\\" slash / tab \\t \\u0001 \xC3\xA9\","
            R"("items":[{"id":"b","note":null},{"id":"a","note":"x"}],"extra":{"a":[],"z":1},"stamp":9})");
  // record_value gives a plain json, which sorts the record's own keys too, so extra now comes
  // first. The 22 characters compared reach just past "z":1.
  json value = record_value(write_sample(sample));
  EXPECT_EQ(dump(value).substr(0, 22), R"({"extra":{"a":[],"z":1)");
  EXPECT_EQ(read(text), sample);
  // The second way in reads from a value already parsed, with no text involved, and must give the
  // same record.
  EXPECT_EQ(read_record_value(value, [](const RecordNode& n) { return read_sample(n, {}); }), sample);
}

// The place is a JSON pointer to the object at fault, here /items/0 for the item without an id.
// The outermost record has an empty pointer, so the message uses words for it.
TEST(RecordKit, ErrorsNameThePlace) {
  auto error = [](const std::string& text) {
    try {
      read_record_text(text, [](const RecordNode& n) { return read_sample(n, {}); });
    } catch (const RecordError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error(R"({"version":1,"name":"n","items":[{"note":"x"}],"extra":1,"stamp":7})"),
            "missing key \"id\" at /items/0");
  EXPECT_EQ(error(R"({"version":1,"name":"n","items":[{"id":"a"}],"extra":1,"stamp":7,"stamp":8})"),
            "repeated key at the top level");
  EXPECT_EQ(error(with("1", std::string(200, '[') + std::string(200, ']'))), "JSON nested too deeply");
}

// field_if_present tells a missing key from a null one: the missing flag becomes false, while the
// null is present, reaches as_boolean and is refused. The lambda catches nothing, so EXPECT_THROW
// sees that error.
TEST(RecordKit, NullAndMissingFieldsByPresence) {
  static constexpr std::string_view fields[] = {"flag"};
  auto flag = [&](const std::string& text) -> std::optional<bool> {
    return read_record_text(text, [&](const RecordNode& n) -> std::optional<bool> {
      RecordReader r(n, {fields, UnknownKeys::Ignore, RecordForm::Object});
      auto present = r.field_if_present("flag");
      return present ? as_boolean(*present) : false;
    });
  };
  EXPECT_EQ(flag("{}"), false);
  EXPECT_EQ(flag(R"({"flag":true})"), true);
  EXPECT_THROW(flag(R"({"flag":null})"), RecordError);
}

TEST(StrictJsonNotingRepeats, ListsTheObjectsAndKeepsTheLastValue) {
  // repeats holds a JSON pointer for each object with a repeated key, not for the key itself. In a
  // pointer "/" is written ~1 and "~" is written ~0, so the member x/y~ becomes /x~1y~0. The same
  // key in two sibling objects is no repeat.
  NotedJson noted = parse_json_noting_repeats(R"({"a":[{"k":1,"k":2},{"k":3}],"x/y~":{"z":1,"z":[1]},"q":{"r":{}}})");
  EXPECT_EQ(noted.repeats, (std::set<std::string>{"/a/0", "/x~1y~0"}));
  EXPECT_EQ(noted.value, json::parse(R"({"a":[{"k":2},{"k":3}],"x/y~":{"z":[1]},"q":{"r":{}}})"));
  // The empty pointer stands for the whole document.
  EXPECT_EQ(parse_json_noting_repeats(R"({"a":1,"a":2})").repeats, std::set<std::string>{""});
  EXPECT_TRUE(parse_json_noting_repeats(R"([{"a":1},{"a":2}])").repeats.empty());
  EXPECT_THROW(parse_json_noting_repeats(std::string(129, '[') + std::string(129, ']')), StrictJsonError);
}

TEST(DumpLength, EqualsTheLengthOfTheCompactText) {
  // The values mix what makes the text longer or shorter than the data: U+0001 takes six bytes as
  // an escape, a line feed two, a bad sequence becomes replacement characters, and 3.0 keeps its
  // ".0".
  const json values[] = {
      json::parse(R"({"s":"a\"b\\c\u0001\b\t\n\f\r\u001f\u007f/é😀","n":[0,-1,18446744073709551615,0.1,1e300,-2.5e-7]})"),
      json::parse(R"([null,true,false,{},[],"",{"":{"":[]}}])"),
      json("\xC3\x28 bad \xFF\xFE end \xE2\x82"),  // not UTF-8: replaced as dump replaces it
      json("surrogate \xED\xA0\x80, overlong \xC0\xAF, past the last \xF4\x90\x80\x80"),
      json::object({{"\xFF key", "v"}, {"k", json::array({"\x01", "\xF0\x9F\x98"})}}),
      ordered_json::parse(R"({"z":1,"a":"x"})"),
      json(3.0),
  };
  for (const json& value : values) {
    SCOPED_TRACE(dump(value));
    EXPECT_EQ(dump_length(value), dump(value).size());
  }
  // The array above converts its ordered_json to json, so the ordered type needs a check of its
  // own.
  ordered_json ordered = ordered_json::parse(R"({"z":"\u0000","a":[1.5]})");
  EXPECT_EQ(dump_length(ordered), dump(ordered).size());
  EXPECT_EQ(dump_length_if_utf8(values[0]), dump(values[0]).size());
  // This variant gives no length if a string is not UTF-8, however deep it lies, and the next line
  // shows that keys count too.
  EXPECT_EQ(dump_length_if_utf8(json::array({"ok", json::object({{"k", "\xFF"}})})), std::nullopt);
  EXPECT_EQ(dump_length_if_utf8(json::object({{"\xED\xA0\x80", 1}})), std::nullopt);
}

}  // namespace

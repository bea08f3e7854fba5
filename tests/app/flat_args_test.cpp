// The fast reader of flat argument objects against the JSON library's own reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bridge/args.h"

namespace flat_args_test {

using quillo_app::json;

// Writes down every call it gets, values included.
class Recorder final : public nlohmann::json_sax<json> {
 public:
  // One entry per callback, in order, with the kind in front of the value. A null and the string
  // "null" therefore stay apart, as "null" and "string null", and two readers agree only if their
  // lists are equal.
  std::vector<std::string> calls;

  bool null() override { return add("null"); }
  bool boolean(bool v) override { return add(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return add("int " + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add("unsigned " + std::to_string(v)); }
  bool number_float(number_float_t, const string_t& raw) override { return add("float " + raw); }
  bool string(string_t& v) override { return add("string " + v); }
  bool binary(binary_t&) override { return add("binary"); }
  // The announced size is part of the entry. For JSON text the library passes the largest size_t,
  // meaning unknown, so the fast reader has to announce the same and not a real count.
  bool start_object(std::size_t n) override { return add("{ " + std::to_string(n)); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t n) override { return add("[ " + std::to_string(n)); }
  bool end_array() override { return add("]"); }
  bool key(string_t& k) override { return add("key " + k); }
  // An error becomes one more entry instead of an exception, so it would show up as a difference
  // between the two lists.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return add(std::string("error ") + e.what());
  }

 private:
  // Returning false from a callback would tell the parser to stop, so this answers true whatever
  // came in.
  bool add(std::string call) {
    calls.push_back(std::move(call));
    return true;
  }
};

TEST(FlatArguments, ReadsWhatTheLibraryReadsTheSameWay) {
  // The middle part is the four characters \n\" of JSON source, two escapes that decode to two
  // characters. The value is thus 270004 characters in the text and 270002 when read, with a long
  // plain run on each side of the escapes.
  const std::string long_text = std::string(200000, 'a') + "\\n\\\"" + std::string(70000, 'b');
  // Besides plain values these hold the short escapes, UTF-8 characters of two, three and four
  // bytes, and one key given twice. The repeated key must be reported twice, since merging is not
  // the reader's work.
  const std::vector<std::string> texts = {
      "{}",
      R"({"id":"notes/a.md","raw":"# Title\n\nBody"})",
      R"({"id":"x","create_only":true,"expected_hash":null,"flag":false})",
      R"({"q":"\" \\ \/ \b \f \n \r \t"})",
      R"({"a":"","b":"\\"})",
      "{\"t\":\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"}",
      R"({"k\"ey":"v","k\"ey":"w"})",
      "{\"raw\":\"" + long_text + "\"}",
  };
  for (const auto& text : texts) {
    Recorder fast, library;
    // Fatal, because comparing the lists says nothing new once the reader has refused the text.
    // The message is cut to 80 characters on account of the long text.
    ASSERT_TRUE(quillo_app::read_flat_arguments(text, fast)) << text.substr(0, 80);
    json::sax_parse(text, &library);
    EXPECT_EQ(fast.calls, library.calls) << text.substr(0, 80);
  }
}

TEST(FlatArguments, LeavesEverythingElseToTheLibraryUntouched) {
  // Several of these are valid JSON, such as the one with spaces or the number. A false result
  // means "not the simple shape", not "broken".
  const std::vector<std::string> texts = {
      "",
      "{",
      "[]",
      "null",
      R"({"a":"\u00e9"})",                  // \u escapes
      R"({"a":"\x"})",                      // no such escape
      "{\"a\":\"line\nbreak\"}",            // a raw control character
      "{\"a\":\"\xff\"}",                   // broken UTF-8
      "{\"a\":\"\xc3\"}",                   // cut UTF-8
      R"({ "a":"x"})",                      // spaces
      R"({"a" :"x"})",
      R"({"a":1})",                         // numbers
      R"({"a":{"b":"c"}})",                 // nested values
      R"({"a":["b"]})",
      R"({"a":"x",})",                      // a trailing comma
      R"({"a":"x"}})",                      // something after the object
      R"({"a":"x")",                        // unterminated
      R"({"a":"x)",
      R"({"a":tru})",
      R"({"a":"x""b":"y"})",
      R"({"a"})",
  };
  for (const auto& text : texts) {
    Recorder fast;
    EXPECT_FALSE(quillo_app::read_flat_arguments(text, fast)) << text;
    // Nothing may be reported before the refusal, even where the trouble comes last, as in
    // {"a":"x"}}. Otherwise a handler passed on to the library would receive the key a and its
    // value twice.
    EXPECT_TRUE(fast.calls.empty()) << text;
  }
}

}  // namespace flat_args_test

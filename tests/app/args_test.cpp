// Reading arguments: one table of calls through the registry, each answered either
// with the arguments the body received (echoed back) or with the error text.
#include <gtest/gtest.h>

#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quillo_app;
using namespace std::string_literals;
using quillo_test::Headless;

// A body that answers with every declared argument it received: present ones by value
// (bytes as an array), absent ones left out.
Handler echo(const CommandSpec& spec) {
  return [args = spec.args](Args& a, const CommandContext&, Responder r) {
    json out = json::object();
    for (const auto& s : args) {
      std::string key(s.key);
      if (!a.has(key)) continue;
      out[key] = s.type == ArgType::Bytes ? json(a.take_bytes(key)) : a.value(key);
    }
    r(Reply::value(out));
  };
}

class ArgsTest : public ::testing::Test {
 protected:
  ArgsTest() {
    for (const auto& spec : h.specs()) h.set_handler(spec.name, echo(spec));
  }
  Headless h;
};

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// A publishing context the readers take (its keys in the order a reply lists them).
const std::string kContext =
    R"({"document_hash":"h","document_id":"d","expected_vault":"v","publish_target_id":"t","site_id":"s"})";

TEST_F(ArgsTest, Table) {
  struct Case {
    const char* command;
    std::string args;
    std::string answer;  // the echoed arguments as JSON, or the error text
  } cases[] = {
      // unsigned integers
      {"search", R"({"query":"a","limit":1})", R"({"limit":1,"query":"a"})"},
      {"search", R"({"query":"a","limit":4294967295})", R"({"limit":4294967295,"query":"a"})"},
      {"search", R"({"query":"a","limit":4294967296})",
       "invalid args `limit` for command `search`: invalid value: integer `4294967296`, expected u32"},
      {"search", R"({"query":"a","limit":-1})",
       "invalid args `limit` for command `search`: invalid value: integer `-1`, expected u32"},
      {"search", R"({"query":"a","limit":1.5})",
       "invalid args `limit` for command `search`: invalid type: floating point `1.5`, expected u32"},
      {"search", R"({"query":"a","limit":1.0})",
       "invalid args `limit` for command `search`: invalid type: floating point `1.0`, expected u32"},
      {"search", R"({"query":"a","limit":"1"})",
       R"(invalid args `limit` for command `search`: invalid type: string "1", expected u32)"},
      {"search", R"({"query":"a","limit":-0})", R"({"limit":0,"query":"a"})"},
      {"search", R"({"query":"a"})",
       "invalid args `limit` for command `search`: command search missing required key limit"},
      {"search", R"({"query":"a","limit":null})",
       "invalid args `limit` for command `search`: invalid type: null, expected u32"},
      // declaration order decides which failure is reported
      {"search", R"({"limit":-1,"query":5})",
       "invalid args `query` for command `search`: invalid type: integer `5`, expected a string"},
      {"apply_proposal", R"({"id":18446744073709551615})", R"({"id":18446744073709551615})"},
      {"apply_proposal", R"({"id":18446744073709551616})",
       "invalid args `id` for command `apply_proposal`: invalid type: floating point `18446744073709551616`, "
       "expected u64"},
      {"read_reference_text", R"({"path":"p","offset":null,"limit":7})", R"({"limit":7,"path":"p"})"},
      // optional: missing and null are both absent; a wrong type is still refused
      {"write_doc", R"({"id":"a.md","raw":"x"})", R"({"id":"a.md","raw":"x"})"},
      {"write_doc", R"({"id":"a.md","raw":"x","expected_vault":null})", R"({"id":"a.md","raw":"x"})"},
      {"write_doc", R"({"id":"a.md","raw":"x","expected_vault":false})",
       "invalid args `expected_vault` for command `write_doc`: invalid type: boolean `false`, expected a string"},
      // a page that is not whole reaches the body, which takes it as the changed members
      // of a save or refuses it with its reader's text (the website command tests)
      {"website_save", R"({"page":{"id":"p"},"expectedRevision":null})", R"({"page":{"id":"p"}})"},
      {"website_save", R"({"page":[],"expectedRevision":1})",
       "invalid args `page` for command `website_save`: invalid length 0, expected struct WebsitePage with 21 "
       "elements at the top level"},
      // extra keys are ignored; keys are matched exactly
      {"read_doc", R"({"id":"a.md","unknown":{"deep":[1,2,3]}})", R"({"id":"a.md"})"},
      {"auth_start", R"({"provider":"google-gemini-cli","project_id":"p"})", R"({"provider":"google-gemini-cli"})"},
      {"auth_start", R"({"provider":"google-gemini-cli","projectId":"p"})",
       R"({"projectId":"p","provider":"google-gemini-cli"})"},
      {"read_doc", R"({"id":"a.md","id":"b.md"})", R"({"id":"b.md"})"},
      {"choose_document", R"({"create":"yes"})",
       R"(invalid args `create` for command `choose_document`: invalid type: string "yes", expected a boolean)"},
      // bytes
      {"import_word_asset", R"({"bytes":[0,1,255],"mime":"image/png"})", R"({"bytes":[0,1,255],"mime":"image/png"})"},
      {"import_word_asset", R"({"bytes":[],"mime":"m"})", R"({"bytes":[],"mime":"m"})"},
      {"import_word_asset", R"({"bytes":[1,256],"mime":"m"})",
       "invalid args `bytes` for command `import_word_asset`: invalid value: integer `256`, expected u8"},
      {"import_word_asset", R"({"bytes":[-1],"mime":"m"})",
       "invalid args `bytes` for command `import_word_asset`: invalid value: integer `-1`, expected u8"},
      {"import_word_asset", R"({"bytes":["a"],"mime":"m"})",
       R"(invalid args `bytes` for command `import_word_asset`: invalid type: string "a", expected u8)"},
      {"import_word_asset", R"({"bytes":[1.5],"mime":"m"})",
       "invalid args `bytes` for command `import_word_asset`: invalid type: floating point `1.5`, expected u8"},
      {"import_word_asset", R"({"bytes":[[1]],"mime":"m"})",
       "invalid args `bytes` for command `import_word_asset`: invalid type: sequence, expected u8"},
      {"import_word_asset", R"({"bytes":"AAEC","mime":"m"})",
       R"(invalid args `bytes` for command `import_word_asset`: invalid type: string "AAEC", expected a sequence)"},
      {"import_word_asset", R"({"bytes":{"0":1},"mime":"m"})",
       "invalid args `bytes` for command `import_word_asset`: invalid type: map, expected a sequence"},
      {"import_word_asset", R"({"bytes":[1,2],"bytes":[3],"mime":"m"})", R"({"bytes":[3],"mime":"m"})"},
      {"preserve_word_original", R"({"name":"a.docx","bytes":null})",
       "invalid args `bytes` for command `preserve_word_original`: invalid type: null, expected a sequence"},
      // lists, records and any JSON
      {"agent_prompt", R"({"session_id":"s","prompt":"p","reference_paths":["a","b"],"conversation":null})",
       R"({"prompt":"p","reference_paths":["a","b"],"session_id":"s"})"},
      {"agent_prompt", R"({"session_id":"s","prompt":"p","reference_paths":["a",1]})",
       "invalid args `reference_paths` for command `agent_prompt`: invalid type: integer `1`, expected a string"},
      {"publishing_revise", R"({"context":)" + kContext + R"(,"request":null})", R"({"context":)" + kContext + R"(,"request":null})"},
      {"publishing_revise", R"({"context":{},"request":null})",
       "invalid args `context` for command `publishing_revise`: missing field `expected_vault`"},
      {"publishing_revise", R"({"context":"c","request":{}})",
       R"(invalid args `context` for command `publishing_revise`: invalid type: string "c", expected struct PublishingContext)"},
      {"publishing_revise", R"({"context":)" + kContext + "}",
       "invalid args `request` for command `publishing_revise`: command publishing_revise missing required key "
       "request"},
      // nesting: the argument object is level 1, so 127 more levels are the most
      {"publishing_revise", R"({"context":)" + kContext + R"(,"request":)" + nested(127) + "}",
       R"({"context":)" + kContext + R"(,"request":)" + nested(127) + "}"},
      {"publishing_revise", R"({"context":)" + kContext + R"(,"request":)" + nested(128) + "}",
       "invalid args `request` for command `publishing_revise`: nested deeper than 128 levels"},
      {"read_doc", R"({"id":"a.md","ignored":)" + nested(100000) + "}", R"({"id":"a.md"})"},
      // not an argument object
      {"search", "[]", "invalid args `query` for command `search`: invalid type: sequence, expected a map"},
      {"search", "null", "invalid args `query` for command `search`: command search missing required key query"},
      {"agent_cancel", "null", "{}"},
      {"recover_journal", "not json at all",
       "invalid args for command `recover_journal`: parse error at line 1, column 2: syntax error while parsing "
       "value - invalid literal; last read: 'no'"},
      // a NUL byte is no end of the text: neither what follows it nor the byte itself is
      // taken, as a tail of other bytes is not, even one that closes like the object
      {"read_doc", R"({"id":"a.md"} x)",
       "invalid args `id` for command `read_doc`: parse error at line 1, column 15: syntax error while parsing "
       "value - invalid literal; last read: '\"a.md\"} x'; expected end of input"},
      {"read_doc", R"({"id":"a.md"}})",
       "invalid args `id` for command `read_doc`: parse error at line 1, column 14: syntax error while parsing value - "
       "unexpected '}'; expected end of input"},
      {"read_doc", "{\"id\":\"a.md\"}\0{{{"s,
       "invalid args `id` for command `read_doc`: parse error at byte 14: NUL byte in JSON text"},
      {"write_doc", "{\"id\":\"a.md\",\"raw\":\"x\"}\0}"s,
       "invalid args `id` for command `write_doc`: parse error at byte 24: NUL byte in JSON text"},
      {"search", "{\"query\":\"a\0\",\"limit\":1}"s,
       "invalid args `query` for command `search`: parse error at byte 12: NUL byte in JSON text"},
      {"recover_journal", "{}\0{{{"s,
       "invalid args for command `recover_journal`: parse error at byte 3: NUL byte in JSON text"},
      {"orvane_connect", "{}\0"s,
       "invalid args for command `orvane_connect`: parse error at byte 3: NUL byte in JSON text"},
  };
  for (const auto& c : cases) {
    auto r = h.dispatch_text(c.command, c.args);
    std::string got = r.ok() ? quillo_core::util::dump(r.value()) : r.error_text();
    EXPECT_EQ(got, c.answer) << c.command << " " << c.args.substr(0, 120);
  }
}

TEST_F(ArgsTest, MalformedArgumentsAreRefused) {
  auto r = h.dispatch_text("search", R"({"query":"a","limit":tru})");
  EXPECT_EQ(r.error_text().rfind("invalid args `limit` for command `search`: parse error", 0), 0u) << r.error_text();
  r = h.dispatch_text("read_doc", R"({"id":"a.md")");
  EXPECT_EQ(r.error_text().rfind("invalid args `id` for command `read_doc`: parse error", 0), 0u) << r.error_text();
}

TEST_F(ArgsTest, BytesPayloadInsteadOfAnObject) {
  auto r = h.dispatch_call(Call{"search", "{}", true});
  EXPECT_EQ(r.error_text(),
            "invalid args `query` for command `search`: command search expected a value for key query but the IPC "
            "call used a bytes payload");
  // A command without arguments takes no bytes either: its body does not run.
  bool connected = false;
  h.set_handler("orvane_connect", [&](Args&, const CommandContext&, Responder r) {
    connected = true;
    r(Reply::null());
  });
  EXPECT_EQ(h.dispatch_call(Call{"orvane_connect", "", true}).error_text(),
            "invalid args for command `orvane_connect`: command orvane_connect expected an argument object but the "
            "IPC call used a bytes payload");
  EXPECT_FALSE(connected);
}

TEST_F(ArgsTest, CommandsWithoutArgumentsTakeOnlyAnObject) {
  std::vector<std::string_view> none;
  int ran = 0;
  for (const auto& spec : h.specs()) {
    if (!spec.args.empty()) continue;
    none.push_back(spec.name);
    h.set_handler(spec.name, [&ran](Args&, const CommandContext&, Responder r) {
      ++ran;
      r(Reply::null());
    });
  }
  ASSERT_FALSE(none.empty());
  const std::string deep = "{\"k\":" + nested(200000) + "}";
  struct Case {
    std::string text;
    std::string reason;  // after "invalid args for command `{name}`: "
  } refused[] = {
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {"\"x\"", "invalid type: string \"x\", expected a map"},
      {"7", "invalid type: integer `7`, expected a map"},
      {"{\"k\":\"\xff\"}", "parse error"},
      {"\xff", "parse error"},
      {"{} {}", "parse error"},
      {"{", "parse error"},
      {"", "parse error"},
      {deep, "nested deeper than 128 levels"},
  };
  for (std::string_view name : none) {
    for (const Case& c : refused) {
      SCOPED_TRACE(std::string(name) + " " + testing::PrintToString(c.text.substr(0, 20)));
      auto r = h.dispatch_text(name, c.text);
      const std::string prefix = "invalid args for command `" + std::string(name) + "`: " + c.reason;
      EXPECT_EQ(r.error_text().rfind(prefix, 0), 0u) << r.error_text();
    }
  }
  EXPECT_EQ(ran, 0);
  // An object, its keys ignored, and a call without arguments still run.
  for (std::string_view name : none) {
    EXPECT_TRUE(h.dispatch_text(name, "{}").ok()) << name;
    EXPECT_TRUE(h.dispatch_text(name, " {\"unused\":[1,{\"a\":null}]} ").ok()) << name;
    EXPECT_TRUE(h.dispatch(name).ok()) << name;
  }
  EXPECT_EQ(ran, static_cast<int>(3 * none.size()));
}

TEST_F(ArgsTest, OversizedArgumentsAreRefusedUnparsed) {
  const std::string big(kMaxArgsBytes, 'a');
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"read_doc", R"({"id":")" + big + R"("})"},
      {"search", R"({"query":")" + big + R"(","limit":5})"},
      {"open_vault", R"({"path":")" + big + R"("})"},
      {"recover_journal", R"({"unused":")" + big + R"("})"},
      {"read_doc", "[" + big},  // not even JSON: its size is all that is looked at
  };
  for (const Case& c : cases) {
    auto r = h.dispatch_text(c.name, c.text);
    EXPECT_EQ(r.error_text(), "invalid args for command `" + c.name + "`: the arguments are " +
                                  std::to_string(c.text.size()) + " bytes, more than the " +
                                  std::to_string(kMaxArgsBytes) + " this command takes")
        << c.name;
  }
  // One byte less is read as usual.
  std::string id(kMaxArgsBytes - 9, 'a');
  EXPECT_EQ(h.dispatch_text("read_doc", R"({"id":")" + id + R"("})").value(), (json{{"id", id}}));
  // A document's text has a limit of its own, and the pool's commands none.
  const std::string raw(2 * kMaxArgsBytes, 'r');
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "a.md"}, {"raw", raw}}).ok());
  EXPECT_TRUE(h.dispatch("agent_prompt", {{"session_id", "s"}, {"prompt", raw}}).ok());
}

TEST_F(ArgsTest, LargeByteArrayIsReadWhole) {
  const std::size_t n = 3 * 1024 * 1024 + 17;
  std::string text = R"({"mime":"m","bytes":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ',';
    text += std::to_string(i % 251);
  }
  text += "]}";
  std::vector<unsigned char> got;
  h.set_handler("import_word_asset", [&](Args& a, const CommandContext&, Responder r) {
    got = a.take_bytes("bytes");
    r(Reply::null());
  });
  ASSERT_TRUE(h.dispatch_text("import_word_asset", text).ok());
  ASSERT_EQ(got.size(), n);
  EXPECT_EQ(got.capacity(), n);
  bool same = true;
  for (std::size_t i = 0; i < n && same; ++i) same = got[i] == i % 251;
  EXPECT_TRUE(same);
}

TEST_F(ArgsTest, InvalidUtf8InAnErrorDoesNotBreakTheAnswer) {
  // The reader refuses the text; the answer is still valid JSON.
  auto r = h.dispatch_text("read_doc", "{\"id\":\"\xff\xfe\"}");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error_text().find("invalid args `id` for command `read_doc`"), std::string::npos);
}

TEST(ArgumentQuotes, AnErrorQuotesAShortPieceOfWhatItGot) {
  Headless h;
  quillo_test::TempDir vault;
  ASSERT_TRUE(h.dispatch("open_vault", {{"path", vault.path().string()}}).ok());
  // Long, yet under the path limit, past which the length alone is the answer.
  const std::string id = "/" + std::string(3000, 'x');
  EXPECT_EQ(h.dispatch("read_doc", {{"id", id}}).error_text(), "invalid doc id: " + id.substr(0, 200) + "...");
  std::string missing;
  for (int i = 0; i < 30; ++i) missing += "abcdefghi/";
  missing += "x.md";
  EXPECT_EQ(h.dispatch("read_doc", {{"id", missing}}).error_text(),
            "document not found: " + missing.substr(0, 200) + "...");
}

}  // namespace

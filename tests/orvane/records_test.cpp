/*
 * Checks the rules for what counts as a valid identifier, scope list and connection, and how
 * credentials are named and written for storage. connection() and credentials() supply valid
 * baselines, and most cases change one detail of them, so a failing case points at one rule. The
 * checks need no service or store: values go straight into the functions and the outcome or exact
 * text is compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/orvane/connection.h"
#include "core/orvane/credentials.h"
#include "core/orvane/scopes.h"
#include "core/orvane/text_rules.h"

namespace {

using namespace quillo_core;
using orvane::Credentials;
using orvane::QuilloConnection;

TEST(OrvaneTextRules, IdentifiersAndBoundedTexts) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Lengths count bytes, with 512 the last accepted. Control characters are refused, including
  // 0x7F and U+0085, which is the two bytes C2 85, while the no-break space C2 A0 passes. Only the
  // exact names "." and ".." are special, so "..." and "a/b" are valid.
  const Case cases[] = {
      {std::string(512, 'a'), true}, {std::string(513, 'a'), false}, {"", false},
      {".", false},                  {"..", false},                  {"...", true},
      {"a/b", true},                 {"a\tb", false},                {"a\x7F", false},
      {"a\xC2\x85", false},          {"a\xC2\xA0 é", true},
  };
  for (const Case& c : cases) {
    // Cut to 20 bytes so that the 512-byte cases do not flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 20));
    auto outcome = orvane::id(c.text);
    EXPECT_EQ(bool(outcome), c.valid);
    if (!c.valid) {
      EXPECT_EQ(outcome.error, "Invalid Orvane identifier");
    }
    // The bounded rule is the same but for the dot names.
    EXPECT_EQ(orvane::bounded(c.text, 512), c.valid || c.text == "." || c.text == "..");
  }
  EXPECT_TRUE(orvane::bounded("abc", 3));
  EXPECT_FALSE(orvane::bounded("abcd", 3));
}

// A valid list needs both website:read and brand:read, in any order, and may add known article
// scopes. A repeat, an unknown name, a different case or a trailing space makes the whole list
// invalid.
TEST(KnownScopes, Vocabulary) {
  using Scopes = std::vector<std::string>;
  struct Case {
    Scopes scopes;
    bool known;
  };
  const Case cases[] = {
      {{"website:read", "brand:read"}, true},
      {{"brand:read", "website:read"}, true},
      {{"article:publish", "brand:read", "article:review", "website:read", "article:draft", "article:read"}, true},
      {{}, false},
      {{"website:read"}, false},
      {{"website:read", "brand:read", "brand:read"}, false},
      {{"website:read", "brand:read", "article:read", "article:read"}, false},
      {{"website:read", "brand:read", "article:write"}, false},
      {{"website:read", "Brand:read"}, false},
      {{"website:read", "brand:read "}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvane::known_scopes(c.scopes), c.known) << ::testing::PrintToString(c.scopes);
  }
}

QuilloConnection connection() {
  return {"conn-1", {"user-1", "Ada"}, {"org-1", "Acme"}, {"website:read", "brand:read"}};
}

TEST(ValidateConnection, FirstFailureDecides) {
  // Works on a fresh copy, so a change made for one case cannot reach another.
  auto with = [](auto change) {
    QuilloConnection c = connection();
    change(c);
    return c;
  };
  struct Case {
    QuilloConnection connection;
    std::string error;  // empty: valid
  };
  // Names may be empty and may have up to 1,024 bytes; 1,025 is refused. Identifiers have their
  // own error text, which lets the cases with two faults show which check ran first.
  const Case cases[] = {
      {connection(), ""},
      {with([](auto& c) { c.user.display_name = std::string(1024, 'x'); }), ""},
      {with([](auto& c) { c.user.display_name = std::string(1025, 'x'); }), "Invalid Orvane connection"},
      {with([](auto& c) { c.organization.name = std::string(1025, 'x'); }), "Invalid Orvane connection"},
      {with([](auto& c) { c.user.display_name = c.organization.name = ""; }), ""},
      {with([](auto& c) { c.user.display_name = "tab\there"; }), ""},  // names have no other rule
      {with([](auto& c) { c.scopes = {"brand:read"}; }), "Invalid Orvane connection"},
      {with([](auto& c) { c.scopes = {}; }), "Invalid Orvane connection"},
      // An identifier fails before the names and scopes are looked at.
      {with([](auto& c) { c.connection_id = ".."; c.scopes = {}; }), "Invalid Orvane identifier"},
      {with([](auto& c) { c.connection_id = std::string(513, 'c'); c.user.display_name = std::string(2000, 'x'); }),
       "Invalid Orvane identifier"},
      {with([](auto& c) { c.user.id = ""; }), "Invalid Orvane identifier"},
      {with([](auto& c) { c.organization.id = "o\nrg"; }), "Invalid Orvane identifier"},
  };
  for (const Case& c : cases) {
    auto outcome = orvane::validate_connection(c.connection);
    EXPECT_EQ(outcome.error, c.error) << c.connection.connection_id.substr(0, 10) << " "
                                      << c.connection.user.display_name.size();
    EXPECT_EQ(bool(outcome), c.error.empty());
  }
}

Credentials credentials() { return {"https://orvane.example", connection(), "access-1", "refresh-1", 1700000000}; }

TEST(Credentials, AccountNameIsTheDigestOfTheIdentity) {
  Credentials c = credentials();
  c.origin = "https://orvane.example/x\"y";
  c.connection.user.id = "u\\1\x01";
  c.connection.connection_id = "c\b/\xC3\xA9";
  // sha256 of the bytes ["https://orvane.example/x\"y","u\\1\u0001","c\b/é"]
  EXPECT_EQ(c.account(), "connection:4f0086d52cfb8080213ce124197c386e16a57a9ef9869893af34afa5230db565");

  // Names, organization, scopes and tokens may change during the life of a connection, so they
  // must not move it to another account name.
  Credentials same = c;
  same.connection.user.display_name = "Other";
  same.connection.organization = {"org-2", "Other Inc"};
  same.connection.scopes = {"brand:read", "website:read", "article:read"};
  same.access = "other";
  EXPECT_EQ(same.account(), c.account());
  Credentials other_user = c;
  other_user.connection.user.id = "u2";
  EXPECT_NE(other_user.account(), c.account());
  Credentials other_connection = c;
  other_connection.connection.connection_id = "c2";
  EXPECT_NE(other_connection.account(), c.account());
}

// Only RecordError counts as a refusal; another exception would escape and fail the test.
std::optional<Credentials> read(const std::string& text) {
  try {
    return util::read_record_text(text, orvane::read_credentials);
  } catch (const util::RecordError&) {
    return std::nullopt;
  }
}

TEST(Credentials, StoredForm) {
  const std::string text =
      R"({"origin":"https://orvane.example","connection":{"connection_id":"conn-1","user":{"id":"user-1",)"
      R"("display_name":"Ada"},"organization":{"id":"org-1","name":"Acme"},"scopes":["website:read","brand:read"]},)"
      R"("access":"access-1","refresh":"refresh-1","expires_at":1700000000})";
  // The written text is compared exactly, so key order and the plain integer form of expires_at
  // are part of the stored format.
  EXPECT_EQ(util::record_text(orvane::write_credentials(credentials())), text);
  EXPECT_EQ(read(text), credentials());

  // Undeclared keys are ignored at every level; repeats, missing keys and wrong kinds are not.
  EXPECT_EQ(read(R"({"x":{"y":1,"y":2},"expires_at":1700000000,"refresh":"refresh-1","access":"access-1",)"
                 R"("connection":{"scopes":["website:read","brand:read"],"extra":[],"organization":{"id":"org-1",)"
                 R"("name":"Acme","logo":null},"user":{"id":"user-1","display_name":"Ada"},"connection_id":"conn-1"},)"
                 R"("origin":"https://orvane.example"})"),
            credentials());
  // Changes the first match only. A `from` that is not in the text makes std::string::replace
  // throw, so a mistyped case cannot pass unnoticed.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // The cases are a repeat at the top and one in a nested record, a missing key, a null, two bad
  // numbers, a text in place of a list, and trailing text. 1.7e9 equals 1700000000 in value but is
  // still refused, because the field must be written as an integer.
  for (const std::string& broken : {
           replace(R"("access":"access-1")", R"("access":"access-1","access":"access-1")"),
           replace(R"("id":"org-1")", R"("id":"org-1","id":"org-1")"),
           replace(R"("access":"access-1",)", ""),
           replace(R"("name":"Acme")", R"("name":null)"),
           replace("1700000000", "1.7e9"),
           replace("1700000000", "-1"),
           replace(R"(["website:read","brand:read"])", R"("website:read")"),
           text + " x",
       }) {
    EXPECT_EQ(read(broken), std::nullopt) << broken;
  }
}

}  // namespace

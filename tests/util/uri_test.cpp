/*
 * Checks that parse_uri splits a text into its components without changing them, and that it gives
 * nothing for a text outside the grammar. describe flattens a parsed Uri into one line, so a table
 * row can state all the components at once. The port is checked twice, as text in the table and as
 * a number at the end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/util/uri.h"

namespace {

using quillo_core::util::parse_uri;
using quillo_core::util::Uri;
using Kind = Uri::HostKind;

// The components of a parse, joined into one line so a table row reads as one string.
std::string describe(const Uri& u) {
  auto opt = [](const std::optional<std::string>& v) { return v ? "<" + *v + ">" : std::string("-"); };
  // Indexed by the value of host_kind, so the names must stay in the order of the HostKind
  // enumerators.
  const char* kinds[] = {"none", "name", "ipv4", "ipv6", "future"};
  return opt(u.scheme) + " " + opt(u.authority) + " " + opt(u.userinfo) + " <" + u.host + ">" +
         kinds[static_cast<int>(u.host_kind)] + " " + opt(u.port) + " <" + u.path + "> " + opt(u.query) + " " +
         opt(u.fragment);
}

TEST(Uri, SplitsComponentsAsWritten) {
  struct Case {
    std::string text;
    std::string parts;
  };
  const Case cases[] = {
      {"HTTPS://u:p@Example.COM:8443/a/%7Cb?q=1&r#frag",
       "<HTTPS> <u:p@Example.COM:8443> <u:p> <Example.COM>name <8443> </a/%7Cb> <q=1&r> <frag>"},
      {"http://example.com", "<http> <example.com> - <example.com>name - <> - -"},
      {"http://10.0.0.1:80?", "<http> <10.0.0.1:80> - <10.0.0.1>ipv4 <80> <> <> -"},
      {"http://010.0.0.1/", "<http> <010.0.0.1> - <010.0.0.1>name - </> - -"},
      {"http://[::1]:8080/x", "<http> <[::1]:8080> - <[::1]>ipv6 <8080> </x> - -"},
      {"http://[v1.x]/", "<http> <[v1.x]> - <[v1.x]>future - </> - -"},
      {"http://h:/", "<http> <h:> - <h>name <> </> - -"},
      {"file:///etc", "<file> <> - <>name - </etc> - -"},
      {"mailto:a@b.c", "<mailto> - - <>none - <a@b.c> - -"},
      {"//host/p?q", "- <host> - <host>name - </p> <q> -"},
      {"example.com", "- - - <>none - <example.com> - -"},
      {"/a?b?c#d?e/", "- - - <>none - </a> <b?c> <d?e/>"},
      {"", "- - - <>none - <> - -"},
      {"http://h:65535/", "<http> <h:65535> - <h>name <65535> </> - -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Uri> uri = parse_uri(c.text);
    ASSERT_TRUE(uri);
    EXPECT_EQ(describe(*uri), c.parts);
  }
}

TEST(Uri, RefusesTextOutsideTheGrammar) {
  const std::string cases[] = {
      "http://a b/",  "http://a.com/ x", "http://a.com/\x01", "http://\xC3\xBC.com/", "%zz",  "http://a.com/%4",
      "http://a|b/",  "http://[::1/",    "http://[fe80::1%25en0]/", "http://h:65536/", "http://h:99999999999999999999/",
      "http://h:8x/", "a:b:c\x7f", std::string("http://a.com/\0x", 15), "1http://a",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_uri(text));
  }
}

TEST(Uri, PortNumber) {
  // Leading zeros do not change the number, so 0080 is 80. An empty port and a missing one both
  // give no number.
  EXPECT_EQ(parse_uri("http://h:0080/")->port_number(), 80);
  EXPECT_EQ(parse_uri("http://h:/")->port_number(), std::nullopt);
  EXPECT_EQ(parse_uri("http://h/")->port_number(), std::nullopt);
}

}  // namespace

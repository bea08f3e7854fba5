/*
 * Tests the checks a website address passes before it is fetched. `parse` turns text into a URI or
 * nothing, `validate_uri` judges its scheme, user part and host, and `is_public` judges a numeric
 * address, also in the socket form that a connector sees. The host names are judged here as text,
 * without a lookup, so a name that passes says nothing about the address behind it. The last test
 * covers the form in which an accepted URL is written out.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/website_fetch/address_checks.h"

namespace {

using namespace quillo_core::website_fetch;

const std::string kPublicText = "io: Website fetch requires a public HTTP(S) destination";
const std::string kIncompleteText = "io: Enter a complete website address, for example https://example.com.";

// The verdict on an address in text form, through the same socket-address overload a
// connector uses.
bool public_address(const std::string& text) {
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    // The two overloads must agree, so each IPv4 row of the table tests both. The IPv6 branch
    // below does the same.
    EXPECT_EQ(is_public(reinterpret_cast<const sockaddr*>(&v4), sizeof v4), is_public(v4.sin_addr));
    return is_public(v4.sin_addr);
  }
  sockaddr_in6 v6{};
  // A mistyped row fails here. Without this check the zeroed address would be judged as "::" and
  // could pass for an expected refusal.
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
  v6.sin6_family = AF_INET6;
  EXPECT_EQ(is_public(reinterpret_cast<const sockaddr*>(&v6), sizeof v6), is_public(v6.sin6_addr));
  return is_public(v6.sin6_addr);
}

TEST(IsPublic, AddressBlocks) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", false}, {"0.255.255.255", false}, {"1.0.0.0", true}, {"9.255.255.255", true},
      {"10.0.0.0", false}, {"10.255.255.255", false}, {"11.0.0.0", true},
      {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.127.255.255", false}, {"100.128.0.0", true},
      {"126.255.255.255", true}, {"127.0.0.1", false}, {"127.255.255.255", false}, {"128.0.0.0", true},
      {"169.253.255.255", true}, {"169.254.0.0", false}, {"169.254.255.255", false}, {"169.255.0.0", true},
      {"172.15.255.255", true}, {"172.16.0.1", false}, {"172.31.255.255", false}, {"172.32.0.1", true},
      {"192.0.0.0", false}, {"192.0.0.255", false}, {"192.0.1.0", true},
      {"192.0.2.0", false}, {"192.0.2.255", false}, {"192.0.3.0", true},
      {"192.88.98.255", true}, {"192.88.99.0", false}, {"192.88.99.255", false}, {"192.88.100.0", true},
      {"192.167.255.255", true}, {"192.168.0.0", false}, {"192.168.255.255", false}, {"192.169.0.0", true},
      {"198.17.255.255", true}, {"198.18.0.0", false}, {"198.19.255.255", false}, {"198.20.0.0", true},
      {"198.51.99.255", true}, {"198.51.100.0", false}, {"198.51.100.255", false}, {"198.51.101.0", true},
      {"203.0.112.255", true}, {"203.0.113.0", false}, {"203.0.113.255", false}, {"203.0.114.0", true},
      {"223.255.255.255", true}, {"224.0.0.0", false}, {"255.255.255.255", false}, {"8.8.8.8", true},

      {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false}, {"2000::", true},
      {"2001::1", false}, {"2001:1ff:ffff::1", false}, {"2001:200::1", true}, {"2001:4860::1", true},
      {"2001:db7:ffff::1", true}, {"2001:db8::1", false}, {"2001:db8:ffff::1", false}, {"2001:db9::", true},
      {"2002::1", false}, {"2002:ffff::1", false}, {"2003::", true},
      {"3ffe:ffff::1", true}, {"3fff::1", false}, {"3fff:fff:ffff::1", false}, {"3fff:1000::1", true},
      {"4000::1", false}, {"::1", false}, {"::", false}, {"fd00::1", false}, {"fe80::1", false}, {"ff02::1", false},
      {"::ffff:8.8.8.8", false}, {"64:ff9b::808:808", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(public_address(text), expected) << text;
  }
}

TEST(IsPublic, OtherSocketAddresses) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "8.8.8.8", &v4.sin_addr);
  // The address is public, but a length one byte short of `sockaddr_in` is refused, so the length
  // is checked as well as the family.
  EXPECT_FALSE(is_public(reinterpret_cast<const sockaddr*>(&v4), sizeof v4 - 1));
  sockaddr unix_address{};
  unix_address.sa_family = AF_UNIX;
  EXPECT_FALSE(is_public(&unix_address, sizeof unix_address));
  EXPECT_FALSE(is_public(nullptr, 0));
}

// "ok", the refusal's text, or "parse" when the URL does not parse.
std::string check(const std::string& url) {
  std::optional<quillo_core::util::Uri> uri = parse(url);
  if (!uri) return "parse";
  auto allowed = validate_uri(*uri);
  return allowed ? "ok" : allowed.error.text();
}

TEST(ValidateUri, Table) {
  // Three labels of 63, one of 61 and three dots make 253 characters. With one more letter the
  // last label has 62, still within the 63 a label may have, so only the total can be the reason
  // for that refusal. A closing dot does not count towards the 253.
  const std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(61, 'd');
  ASSERT_EQ(name253.size(), 253u);
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com", "ok"},
      {"HTTP://Example.COM:8080/a?b#c", "ok"},
      {"http://example.com:1/", "ok"},
      {"http://example.com./", "ok"},
      {"http://Printer.LOCAL/", "ok"},
      {"http://dev.LOCALHOST/", "ok"},
      {"http://8.8.8.8/", "ok"},
      {"http://[2001:4860::1]:443/", "ok"},
      {"http://x-1.b2.co/", "ok"},
      {"http://0x7f.0.0.1/", "ok"},
      {"http://127.1/", "ok"},
      {"http://300.1.1.1/", "ok"},
      {"http://010.0.0.1/", "ok"},
      {"http://" + name253 + "/", "ok"},
      {"http://" + name253 + "./", "ok"},

      {"http://localhost/", "public"},
      {"http://LocalHost:3000/", "public"},
      {"http://printer.local/", "public"},
      {"http://dev.localhost./", "public"},
      {"http://a.local../", "public"},
      {"http://10.0.0.1/", "public"},
      {"http://127.0.0.1:8080/", "public"},
      {"http://[::1]/", "public"},
      {"http://[fd00::1]/", "public"},
      {"http://[::ffff:8.8.8.8]/", "public"},
      {"http://user@example.com/", "public"},
      {"http://:pw@example.com/", "public"},
      {"ftp://example.com/", "public"},
      {"httpx://example.com/", "public"},
      {"example.com", "public"},
      {"//example.com/", "public"},
      {"http:example.com", "public"},
      {"mailto:a@example.com", "public"},

      {"http://intranet/", "incomplete"},
      {"http://localhost./", "incomplete"},
      {"http://-a.com/", "incomplete"},
      {"http://a-.com/", "incomplete"},
      {"http://a..com/", "incomplete"},
      {"http://.a.com/", "incomplete"},
      {"http://a.com../", "incomplete"},
      {"http://" + std::string(64, 'a') + ".com/", "incomplete"},
      {"http://" + name253 + "e/", "incomplete"},
      {"http://a_b.com/", "incomplete"},
      {"http://a%41.com/", "incomplete"},
      {"http:///path", "incomplete"},

      {"", "parse"},
      {"http://a.com/a b", "parse"},
      {"http://\xC3\xBC.com/", "parse"},
      {"http://a.com/%zz", "parse"},
      {"http://a.com:65536/", "parse"},
      {"http://[v1.x]/", "parse"},
      {"http://[fe80::1%25en0]/", "parse"},
  };
  for (const auto& [url, expected] : cases) {
    // "public" and "incomplete" in the table are short for the two full error texts; "ok" and
    // "parse" are compared as they stand.
    std::string want = expected == "public" ? kPublicText : expected == "incomplete" ? kIncompleteText : expected;
    EXPECT_EQ(check(url), want) << url;
  }
}

TEST(ValidateUri, RefusalKinds) {
  // The kind separates a destination that is not permitted from an address that is merely
  // unfinished, so a caller need not compare texts.
  EXPECT_EQ(denied().kind, IoError::Kind::PermissionDenied);
  EXPECT_EQ(incomplete_address().kind, IoError::Kind::InvalidInput);
}

TEST(Parse, EncodesBrowserCharactersAndWritesTheFetchedForm) {
  // The fragment is dropped, an empty path becomes "/", and the scheme is put in small letters
  // while the host keeps its capitals and an explicit port stays. An escape already present, such
  // as %7c, is neither encoded again nor changed in case.
  const std::pair<std::string, std::string> cases[] = {
      {"https://fonts.example.com/css?family=A|B", "https://fonts.example.com/css?family=A%7CB"},
      {"http://a.com/\"<>^`{}", "http://a.com/%22%3C%3E%5E%60%7B%7D"},
      {"HTTPS://Example.COM:443", "https://Example.COM:443/"},
      {"http://a.com?x#frag", "http://a.com/?x"},
      {"http://a.com/p/?", "http://a.com/p/?"},
      {"http://a.com/%7c", "http://a.com/%7c"},
  };
  for (const auto& [url, written] : cases) {
    std::optional<quillo_core::util::Uri> uri = parse(url);
    // This has to be an ASSERT because the next line dereferences the result.
    ASSERT_TRUE(uri) << url;
    EXPECT_EQ(written_form(*uri), written) << url;
  }
}

}  // namespace

/*
 * Checks which content types an asset may have and whether its bytes bear out the type it was
 * served with. The byte cases go through check, which turns the outcome of validate_bytes into a
 * plain string, so that one comparison covers both success and the exact failure text. Size is
 * judged before content, and the type is compared as given, letter case included. allowed_mime is
 * tested on its own, with the type alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/website_fetch/asset_rules.h"

namespace {

using namespace quillo_core::website_fetch;
using namespace std::string_literals;

// "ok", or the failure's text.
std::string check(std::string_view type, std::string_view bytes) {
  quillo_core::util::Outcome<void> result = validate_bytes(type, bytes);
  return result ? "ok" : result.error;
}

const std::string kSizeText = "Asset is empty or exceeds 8 MiB";
std::string mismatch(const std::string& type) { return "Asset bytes do not match supported MIME " + type; }

// `head` padded with zeros to at least `size` bytes.
std::string padded(std::string head, std::size_t size) {
  // Only grows the string, so a head already longer than size keeps all its bytes.
  if (head.size() < size) head.resize(size, '\0');
  return head;
}

TEST(ValidateBytes, MagicNumbers) {
  struct Case {
    std::string type;
    std::string valid;       // the shortest valid content
    std::string wrong;       // a same-length content of another kind
  };
  // 34 zero bytes and then "LP", 36 bytes in all: the mark is looked for at offset 34, not at the
  // front.
  const std::string eot = padded("", 34) + "LP";
  // The s suffix keeps zero bytes. Without it, a literal beginning with \x00 would turn into an
  // empty string.
  const Case cases[] = {
      {"font/ttf", "\x00\x01\x00\x00"s, "\x00\x01\x00\x01"s},
      {"font/ttf", "true", "True"},
      {"font/otf", "OTTO", "OTTo"},
      {"font/woff", "wOFF", "wOF2"},
      {"application/font-woff", "wOFF", "WOFF"},
      {"font/woff2", "wOF2", "wOFF"},
      {"application/vnd.ms-fontobject", eot, padded("", 34) + "LQ"},
      {"image/png", "\x89PNG\r\n\x1a\n", "\x89PNG\r\n\x1a\r"},
      {"image/gif", "GIF89a", "GIF88a"},
      {"image/gif", "GIF87a", "GIF87b"},
      {"image/jpeg", "\xff\xd8\xff", "\xff\xd8\xfe"},
      {"image/webp", "RIFF....WEBP", "RIFF....WEBQ"},
      {"image/avif", "....ftypavif", "....ftypheic"},
      {"image/avif", "....ftypavis", "....FTYPavis"},
      {"image/x-icon", "\x00\x00\x01\x00"s, "\x00\x00\x02\x00"s},
      {"image/vnd.microsoft.icon", "\x00\x00\x01\x00"s, "\x01\x00\x01\x00"s},
      {"text/css", "a{}", "a{\xff"},
      {"image/svg+xml", "<svg", "<sv\xC0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.valid);
    EXPECT_EQ(check(c.type, c.valid), "ok");
    EXPECT_EQ(check(c.type, c.valid + "trailing bytes"), "ok");
    EXPECT_EQ(check(c.type, c.wrong), mismatch(c.type));
    // A signature cut by one byte has to fail, such as "wOF" for font/woff. A stylesheet has no
    // signature: "a{}" cut to "a{" is still plain text.
    if (c.valid.size() > 1 && c.type != "text/css" && c.type != "image/svg+xml") {
      EXPECT_EQ(check(c.type, c.valid.substr(0, c.valid.size() - 1)), mismatch(c.type));
    }
  }
}

// The root tag is found in either letter case and after an XML declaration, while a doctype or
// entity declaration is refused in any of the spellings tried here.
TEST(ValidateBytes, SvgAndText) {
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.0\"?>\n<SVG xmlns=\"http://www.w3.org/2000/svg\"/>", "ok"},
      {"<?xml version=\"1.0\"?><!DOCTYPE svg><svg/>", mismatch("image/svg+xml")},
      {"<!doctype svg><svg/>", mismatch("image/svg+xml")},
      {"<svg><!Entity x \"y\"></svg>", mismatch("image/svg+xml")},
      {"<html><body></body></html>", mismatch("image/svg+xml")},
      {"<svg>\xC3\xBC</svg>", "ok"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(check("image/svg+xml", bytes), expected) << bytes;
  }
}

TEST(ValidateBytes, SizeAndType) {
  EXPECT_EQ(check("image/png", ""), kSizeText);
  EXPECT_EQ(check("text/css", ""), kSizeText);
  // Seven of the eight signature bytes: not empty, so the failure is a mismatch and not the size
  // text.
  EXPECT_EQ(check("image/png", "\x89PNG\r\n\x1a"), mismatch("image/png"));
  // 8 x 1,048,576 = 8,388,608 bytes. That size still passes, and the single byte added below goes
  // over.
  std::string css(8'388'608, 'a');
  EXPECT_EQ(check("text/css", css), "ok");
  css += 'a';
  EXPECT_EQ(check("text/css", css), kSizeText);
  // A type outside the list never matches, written as it was given.
  EXPECT_EQ(check("IMAGE/PNG", "\x89PNG\r\n\x1a\n"), mismatch("IMAGE/PNG"));
  EXPECT_EQ(check("image/bmp", "BM"), mismatch("image/bmp"));
}

TEST(AllowedMime, ExactTypesOnly) {
  for (const char* type : {"text/css", "font/ttf", "font/otf", "font/woff", "font/woff2", "application/font-woff",
                           "application/vnd.ms-fontobject", "image/png", "image/gif", "image/jpeg", "image/webp",
                           "image/avif", "image/x-icon", "image/vnd.microsoft.icon", "image/svg+xml"}) {
    EXPECT_TRUE(allowed_mime(type)) << type;
  }
  // Near misses: other letter case, a trailing space or semicolon, and a prefix of a listed type
  // all fail, so callers must normalise a header before asking.
  for (const char* type : {"IMAGE/PNG", "image/png ", "image/png;", "", "image/bmp", "text/html", "image/svg"}) {
    EXPECT_FALSE(allowed_mime(type)) << type;
  }
}

}  // namespace

/*
 * Checks which spellings of a UUID parse_uuid takes and that each of them comes back as the same
 * lower-case hyphenated text. A freshly generated UUID must already be in that form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/util/uuid.h"

namespace {

using quillo_core::util::is_lower_uuid;
using quillo_core::util::parse_uuid;
using quillo_core::util::random_uuid;

TEST(Uuid, ParsesTheUsualFormsIntoTheLowerCaseHyphenatedOne) {
  const std::string canonical = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  struct Case {
    const char* text;
    // The accepted spellings are hyphenated, bare digits, braces around the hyphenated form, and
    // the urn:uuid: prefix before it, each in either letter case. Braces or the prefix around bare
    // digits are refused.
    bool good;
  } cases[] = {
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
      {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", true},
      {"1b4e28ba2fa141d2883f0016d3cca427", true},
      {"1B4E28BA2fa141d2883F0016D3CCA427", true},
      {"{1b4e28ba-2fa1-41d2-883f-0016d3cca427}", true},
      {"{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}", true},
      {"urn:uuid:1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
      {"URN:UUID:1B4E28BA-2FA1-41D2-883F-0016D3CCA427", true},
      {"", false},
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca42", false},     // a digit short
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca4277", false},   // a digit over
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca42g", false},    // not hex
      {"1b4e28ba2-fa1-41d2-883f-0016d3cca427", false},    // a hyphen out of place
      {"1b4e28ba_2fa1_41d2_883f_0016d3cca427", false},
      {" 1b4e28ba-2fa1-41d2-883f-0016d3cca427", false},   // no white space
      {"{1b4e28ba2fa141d2883f0016d3cca427}", false},      // braces only around hyphens
      {"(1b4e28ba-2fa1-41d2-883f-0016d3cca427)", false},
      {"{1b4e28ba-2fa1-41d2-883f-0016d3cca427", false},
      {"urn:uuid:1b4e28ba2fa141d2883f0016d3cca427", false},
      {"urn:uuix:1b4e28ba-2fa1-41d2-883f-0016d3cca427", false},
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca4\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    std::optional<std::string> parsed = parse_uuid(c.text);
    EXPECT_EQ(parsed.has_value(), c.good) << c.text;
    // The check above does not stop the test, so parsed is tested again before it is dereferenced.
    if (c.good && parsed) {
      EXPECT_EQ(*parsed, canonical) << c.text;
    }
  }
  const std::string fresh = random_uuid();
  EXPECT_TRUE(is_lower_uuid(fresh));
  // Parsing gives back the same text, so random_uuid needs no normalising before it is compared or
  // stored.
  EXPECT_EQ(parse_uuid(fresh), fresh);
}

}  // namespace

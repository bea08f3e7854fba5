/*
 * Checks small text helpers: the JSON dump that survives bad bytes, the prefixed line on standard
 * error, and the rewording of Mac terms for this platform.
 */
#include "core/util/diag.h"
#include "core/util/json.h"

#include <gtest/gtest.h>

namespace {

using quillo_core::util::dump;
using quillo_core::util::json;

TEST(Json, DumpReplacesInvalidUtf8) {
  // The literal is split because "b" would otherwise be read as a third hex digit.
  json v = std::string("a\xff" "b");
  EXPECT_EQ(dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Diag, WritesOnePrefixedLine) {
  testing::internal::CaptureStderr();
  quillo_core::util::diag("hello");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillo: hello\n");
}

}  // namespace

#include "core/util/platform_words.h"

namespace {

TEST(PlatformWords, NamesThisPlatformsFacilities) {
  using quillo_core::util::platform_words;
  EXPECT_EQ(platform_words("unlock your login keychain and try again"), "unlock your login keyring and try again");
  EXPECT_EQ(platform_words("Saved in the Keychain on your Mac."), "Saved in the keyring on this computer.");
  EXPECT_EQ(platform_words("Show in Finder (\xE2\x8C\x98\xE2\x8C\xA5R)"), "Show in the file manager (Ctrl+Alt+R)");
  // Only whole words change, so "Mac" inside "Machine" stays.
  EXPECT_EQ(platform_words("Machine"), "Machine");
  EXPECT_EQ(platform_words("macOS could not open it. Allow Quillo if macOS asks."),
            "The keyring could not open it. Allow Quillo if the keyring asks.");
}

}  // namespace

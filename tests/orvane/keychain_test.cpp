/*
 * Exercises OrvaneKeychain on top of an in-memory secret store that is shared between tests. The
 * fixture empties that store before and after each test, and the tests reach it from two sides:
 * through the keychain's own calls, and directly under kEntry to plant a value or look at what was
 * really stored. As kEntry spells out both service and account, a change to either name fails
 * here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/orvane/keychain.h"
#include "tests/support/memory_secrets.h"

namespace {

using quillo_core::orvane::OrvaneKeychain;
using quillo_test::memory_secrets;
using Op = quillo_test::MemorySecrets::Op;

const quillo_core::secrets::SecretKey kEntry{"app.quillo.desktop.connection", "connection:abc"};

class Keychain : public ::testing::Test {
 protected:
  void SetUp() override { memory_secrets().reset(); }
  void TearDown() override { memory_secrets().reset(); }
  // The stored text; a failed get fails the test.
  std::optional<std::string> get(std::string_view account) {
    // Two layers come back: an outcome that may have failed, and inside it an optional that is
    // empty for a missing entry. Reporting the failure here keeps the two from looking alike.
    auto got = keychain.get(account);
    if (!got) {
      ADD_FAILURE() << got.error;
      return std::nullopt;
    }
    return *got;
  }
  OrvaneKeychain keychain;
};

TEST_F(Keychain, StoresReplacesAndClearsUnderTheConnectionService) {
  EXPECT_EQ(get("connection:abc"), std::nullopt);  // a missing entry is none, not an error
  ASSERT_TRUE(keychain.put("connection:abc", "one"));
  ASSERT_TRUE(keychain.put("connection:abc", "two"));
  EXPECT_EQ(memory_secrets().stored(kEntry), "two");
  EXPECT_EQ(get("connection:abc"), "two");
  EXPECT_TRUE(keychain.remove("connection:abc"));
  // A size of zero also shows that the second put replaced the entry instead of adding another.
  EXPECT_EQ(memory_secrets().size(), 0u);
  EXPECT_TRUE(keychain.remove("connection:abc"));  // deleting a missing entry succeeds
  EXPECT_EQ(get("connection:abc"), std::nullopt);
}

// An unreachable store gives one text for every operation. A reachable store that refuses gives a
// text of its own for saving and for clearing, and the store's reason is not passed on.
TEST_F(Keychain, FailuresGiveTheStoresTexts) {
  struct Case {
    Op op;
    bool unreachable;
    std::string error;
  };
  const Case cases[] = {
      {Op::Get, true, "Orvane Keychain unavailable"},
      {Op::Get, false, "Orvane Keychain unavailable"},
      {Op::Set, true, "Orvane Keychain unavailable"},
      {Op::Set, false, "Could not save Orvane connection"},
      {Op::Remove, true, "Orvane Keychain unavailable"},
      {Op::Remove, false, "Could not clear Orvane connection"},
  };
  for (const Case& c : cases) {
    memory_secrets().reset();
    memory_secrets().put(kEntry, "secret-token");
    if (c.unreachable) {
      memory_secrets().fail_unreachable(c.op);
    } else {
      memory_secrets().fail(c.op, "the collection is locked");
    }
    std::string error = c.op == Op::Get   ? keychain.get("connection:abc").error
                        : c.op == Op::Set ? keychain.put("connection:abc", "new").error
                                          : keychain.remove("connection:abc").error;
    EXPECT_EQ(error, c.error) << int(c.op) << c.unreachable;
    // A failed save or removal must leave the old secret in place.
    EXPECT_EQ(memory_secrets().stored(kEntry), "secret-token");
  }
}

TEST_F(Keychain, AValueThatIsNotUtf8IsUnavailable) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
  memory_secrets().put(kEntry, "\xC3\x28");
  auto got = keychain.get("connection:abc");
  EXPECT_FALSE(got);
  EXPECT_EQ(got.error, "Orvane Keychain unavailable");
}

}  // namespace

// Runs only inside tests/support/keyring_session, which gives the program a private
// session bus with an unlocked keyring of its own. Main installs the desktop's Secret
// Service backend as the process's secret store there, and no store at all elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "app/platform/secret_service.h"
#include "core/orvane/credential_store.h"
#include "core/orvane/keychain.h"
#include "core/secrets/secrets.h"

namespace {

using quillo_core::orvane::OrvaneKeychain;

bool in_keyring_session() {
  const char* session = getenv("QUILLO_KEYRING_SESSION");
  return session != nullptr && std::string(session) == "1";
}

// Never the user's own keyring: outside the private session every test fails before it
// touches one (ctest runs the program inside the session; a run that is not there has
// tested nothing).
class OrvaneKeyring : public testing::Test {
 protected:
  void SetUp() override {
    if (!in_keyring_session()) GTEST_FAIL() << "run through tests/support/keyring_session";
  }
  OrvaneKeychain keychain;
};

// In a fresh copy of the program (a death test run in the threadsafe style): GLib
// keeps the session bus it has reached, or is still reaching, for the life of the
// process, so a bus that cannot be reached must never be tried where the other tests run.
TEST_F(OrvaneKeyring, EveryOperationIsUnavailableWithoutABus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillo-test-bus", 1);
        auto get = keychain.get("connection:abc");
        auto put = keychain.put("connection:abc", "token");
        auto remove = keychain.remove("connection:abc");
        const auto unavailable = [](const auto& outcome) {
          return !outcome && outcome.error == quillo_core::orvane::kKeychainUnavailable;
        };
        std::exit(unavailable(get) && unavailable(put) && unavailable(remove) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(OrvaneKeyring, StoresReplacesAndClearsAConnection) {
  auto none = keychain.get("connection:abc");
  ASSERT_TRUE(none) << none.error;
  EXPECT_EQ(*none, std::nullopt);

  ASSERT_TRUE(keychain.put("connection:abc", "{\"token\":\"one\"}"));
  auto first = keychain.get("connection:abc");
  ASSERT_TRUE(first) << first.error;
  EXPECT_EQ(*first, "{\"token\":\"one\"}");

  ASSERT_TRUE(keychain.put("connection:abc", "{\"token\":\"caf\xC3\xA9\"}"));
  auto second = keychain.get("connection:abc");
  ASSERT_TRUE(second) << second.error;
  EXPECT_EQ(*second, "{\"token\":\"caf\xC3\xA9\"}");
  // Another account is another entry.
  auto other = keychain.get("connection:other");
  ASSERT_TRUE(other) << other.error;
  EXPECT_EQ(*other, std::nullopt);

  EXPECT_TRUE(keychain.remove("connection:abc"));
  EXPECT_TRUE(keychain.remove("connection:abc"));  // a missing entry is success
  auto gone = keychain.get("connection:abc");
  ASSERT_TRUE(gone) << gone.error;
  EXPECT_EQ(*gone, std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  if (in_keyring_session()) {
    quillo_core::secrets::install(std::make_unique<quillo_app::platform::SecretServiceBackend>());
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

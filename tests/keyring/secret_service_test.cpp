// Runs only inside tests/support/keyring_session, which gives the program a private
// session bus with an unlocked keyring of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "app/platform/secret_service.h"
#include "tests/support/errors.h"

namespace {

using quillo_app::platform::SecretServiceBackend;
using quillo_core::secrets::SecretError;
using quillo_core::secrets::SecretKey;
using quillo_test::error_of;

const SecretKey kKey{"app.quillo.desktop", "provider:openai"};

// Never the user's own keyring: outside the private session every test skips itself.
class SecretService : public testing::Test {
 protected:
  void SetUp() override {
    const char* session = getenv("QUILLO_KEYRING_SESSION");
    if (session == nullptr || std::string(session) != "1") GTEST_SKIP() << "run through tests/support/keyring_session";
  }
};

// Declared first: GLib keeps a session bus it has reached, so the failing bus must be
// tried before any test reaches the real one.
TEST_F(SecretService, EveryOperationFailsAsUnreachableWithoutABus) {
  const std::string real = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillo-test-bus", 1);
  SecretServiceBackend store;
  auto get = error_of<SecretError>([&] { store.get(kKey); });
  auto set = error_of<SecretError>([&] { store.set(kKey, "sk-1"); });
  auto remove = error_of<SecretError>([&] { store.remove(kKey); });
  setenv("DBUS_SESSION_BUS_ADDRESS", real.c_str(), 1);
  for (const auto& e : {get, set, remove}) {
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->unreachable()) << e->what();
    EXPECT_STRNE(e->what(), "");
  }
}

TEST_F(SecretService, SetsGetsReplacesAndDeletes) {
  SecretServiceBackend store;
  EXPECT_EQ(store.get(kKey), std::nullopt);
  store.set(kKey, "sk-first");
  EXPECT_EQ(store.get(kKey), "sk-first");
  store.set(kKey, "sk-s\xC3\xA9""cond");
  EXPECT_EQ(store.get(kKey), "sk-s\xC3\xA9""cond");
  // Service and account both key the value.
  EXPECT_EQ(store.get({"app.quillo.desktop.connection", kKey.account}), std::nullopt);
  EXPECT_EQ(store.get({kKey.service, "provider:google"}), std::nullopt);
  store.remove(kKey);
  EXPECT_EQ(store.get(kKey), std::nullopt);
  store.remove(kKey);  // nothing to remove is success
}

TEST_F(SecretService, GivesBackTheStoredBytesAsTheyAre) {
  // The core refuses a value that is not UTF-8; the backend must not hide it as none.
  SecretServiceBackend store;
  store.set(kKey, "sk-\xFF");
  EXPECT_EQ(store.get(kKey), "sk-\xFF");
  store.remove(kKey);
}

}  // namespace

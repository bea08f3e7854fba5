// Runs only inside tests/support/keyring_session, which gives the program a private
// session bus with an unlocked keyring of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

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

// Never the user's own keyring: outside the private session every test fails before it
// touches one (ctest runs the program inside the session; a run that is not there has
// tested nothing).
class SecretService : public testing::Test {
 protected:
  void SetUp() override {
    const char* session = getenv("QUILLO_KEYRING_SESSION");
    if (session == nullptr || std::string(session) != "1") GTEST_FAIL() << "run through tests/support/keyring_session";
  }
};

// In a fresh copy of the program (a death test run in the threadsafe style): GLib
// keeps the session bus it has reached, or is still reaching, for the life of the
// process, so a bus that cannot be reached must never be tried where the other tests run.
TEST_F(SecretService, EveryOperationFailsAsUnreachableWithoutABus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillo-test-bus", 1);
        SecretServiceBackend store;
        auto get = error_of<SecretError>([&] { store.get(kKey); });
        auto set = error_of<SecretError>([&] { store.set(kKey, "sk-1"); });
        auto remove = error_of<SecretError>([&] { store.remove(kKey); });
        int wrong = 0;
        for (const auto& e : {get, set, remove}) {
          if (!e) {
            std::fputs("an operation did not fail\n", stderr);
            ++wrong;
          } else if (!e->unreachable() || std::string(e->what()).empty()) {
            std::fprintf(stderr, "not an unreachable error: %s\n", e->what());
            ++wrong;
          }
        }
        std::exit(wrong == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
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

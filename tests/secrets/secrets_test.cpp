/*
 * Exercises storing, reading and removing secrets through a shared in-memory backend. Tests place
 * values or failures straight into that backend and then call the secrets functions, to see what
 * comes out as a value or a SecretError. A backend has to be installed before these tests run: the
 * first asserts it and the last expects a second install to throw.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/secrets/secrets.h"
#include "tests/support/errors.h"
#include "tests/support/memory_secrets.h"

namespace {

namespace secrets = quillo_core::secrets;
using quillo_test::error_of;
using quillo_test::memory_secrets;
using Op = quillo_test::MemorySecrets::Op;
using Kind = secrets::SecretError::Kind;

const secrets::SecretKey kKey{"app.quillo.desktop", "provider:openai"};

class Secrets : public testing::Test {
 protected:
  // The backend outlives a single test, so values or failures left in it would otherwise reach the
  // next one.
  void SetUp() override { memory_secrets().reset(); }
};

TEST_F(Secrets, StoresReplacesAndRemovesThroughTheInstalledBackend) {
  EXPECT_TRUE(secrets::installed());
  EXPECT_EQ(secrets::get(kKey), std::nullopt);
  secrets::set(kKey, "sk-one");
  secrets::set(kKey, "sk-tw\xC3\xB6");
  EXPECT_EQ(secrets::get(kKey), "sk-tw\xC3\xB6");
  // The service is part of the key.
  EXPECT_EQ(secrets::get({"app.quillo.desktop.connection", kKey.account}), std::nullopt);
  secrets::remove(kKey);
  // The second removal finds nothing to remove and must still not throw.
  secrets::remove(kKey);
  EXPECT_EQ(secrets::get(kKey), std::nullopt);
}

TEST_F(Secrets, AStoredValueThatIsNotUtf8IsAFailure) {
  // Writes to the backend directly, past secrets::set. The byte FF cannot occur in UTF-8, so the
  // check has to happen on reading.
  memory_secrets().put(kKey, "sk-\xFF");
  auto e = error_of<secrets::SecretError>([] { secrets::get(kKey); });
  EXPECT_EQ(e->kind(), Kind::Failed);
  EXPECT_EQ(e->what(), secrets::kNotUtf8Secret);
}

TEST_F(Secrets, FailuresKeepTheirKindAndText) {
  memory_secrets().fail(Op::Get, "The collection is locked");
  // Failures are set per operation, so get and set can fail in different ways at once and remove
  // is left working.
  memory_secrets().fail_unreachable(Op::Set, "Could not connect: No such file or directory");
  auto get = error_of<secrets::SecretError>([] { secrets::get(kKey); });
  EXPECT_EQ(get->kind(), Kind::Failed);
  EXPECT_STREQ(get->what(), "The collection is locked");
  auto set = error_of<secrets::SecretError>([] { secrets::set(kKey, "x"); });
  EXPECT_TRUE(set->unreachable());
  EXPECT_STREQ(set->what(), "Could not connect: No such file or directory");
  // The failed set must not have stored its value.
  EXPECT_EQ(memory_secrets().size(), 0u);
  secrets::remove(kKey);  // still succeeds
}

TEST_F(Secrets, ABackendIsInstalledOnlyOnce) {
  // Answers "other" to any get, so reading "kept" below proves that the refused install left the
  // first backend in place.
  struct Other : secrets::SecretBackend {
    std::optional<std::string> get(const secrets::SecretKey&) override { return "other"; }
    void set(const secrets::SecretKey&, std::string_view) override {}
    void remove(const secrets::SecretKey&) override {}
  };
  EXPECT_THROW(secrets::install(std::make_unique<Other>()), std::logic_error);
  memory_secrets().put(kKey, "kept");
  EXPECT_EQ(secrets::get(kKey), "kept");
}

}  // namespace

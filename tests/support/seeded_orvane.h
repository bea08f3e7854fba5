#pragma once
// A fake Orvane service holding a saved connection whose access token is good for
// another hour, and a client of it whose clock stands at kSeededNow (seconds).
// Link with `LIBS quillo_test_orvane`.
#include <cstdint>
#include <memory>

#include "core/orvane/client.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/memory_credential_store.h"

namespace quillo_test {

inline constexpr std::uint64_t kSeededNow = 1'800'000'000;

struct SeededOrvane {
  std::unique_ptr<FakeOrvane> orvane = std::make_unique<FakeOrvane>();
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<quillo_core::orvane::OrvaneClient> client;

  SeededOrvane() {
    orvane->seed_connection(*store, kSeededNow + 3600);
    quillo_core::orvane::ClientOptions options;
    options.clock = [] { return kSeededNow * 1000; };
    client = *quillo_core::orvane::OrvaneClient::create(
        orvane->origin(), store, std::make_shared<quillo_core::orvane::ManualFixtureBrowser>(), options);
  }
};

}  // namespace quillo_test

#pragma once
// The vault lock behind a handle, for tests: they poison it, as a holder that failed
// under it would, or look whether it is free. The program reaches a vault's state only
// inside core/documents; this helper is the one way to it from outside, and only test
// programs include it.
#include <stdexcept>

#include "core/documents/vault_state.h"

namespace quillo_test {

// Marks the vault lock of `vault` poisoned.
inline void poison_vault(const quillo_core::documents::PinnedVault& vault) {
  try {
    auto held = quillo_core::documents::VaultAccess::shared(vault)->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Whether the vault lock of `vault` is free now (never waits).
inline bool vault_lock_free(const quillo_core::documents::PinnedVault& vault) {
  return quillo_core::documents::VaultAccess::shared(vault)->try_lock().has_value();
}

}  // namespace quillo_test

#include "app/word_io.h"

#include <stdexcept>
#include <string>

#include "core/vault/vault.h"

namespace quillo_app::word_io {

namespace fs = std::filesystem;

namespace {

fs::path canonical_or_throw(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) throw quillo_core::vault::VaultError::io(ec);
  return canonical;
}

}  // namespace

void check_vault(const fs::path& root, std::string_view expected) {
  fs::path open = canonical_or_throw(root);
  fs::path believed = canonical_or_throw(fs::path(expected));
  if (open != believed) throw std::runtime_error(std::string(kVaultChanged));
}

}  // namespace quillo_app::word_io

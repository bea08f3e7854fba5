#pragma once
// Word files and the guards the Word commands share with the document commands.
#include <filesystem>
#include <string_view>

namespace quillo_app::word_io {

inline constexpr std::string_view kVaultChanged = "The document folder changed during Word import. Try again.";

// The expected-vault check: the open vault's root and `expected` (the folder the page
// believes is open) must name the same folder once both are made canonical (symbolic
// links resolved), compared component by component. Throws an error with the text
// kVaultChanged when they differ, and quillo_core::vault::VaultError (Io, the
// system's text) when either cannot be made canonical.
void check_vault(const std::filesystem::path& root, std::string_view expected);

}  // namespace quillo_app::word_io

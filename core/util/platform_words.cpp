/*
 * Rewrites a text in one left-to-right pass, trying the table's entries in order at each position
 * and copying a byte unchanged when none matches.
 */
#include "core/util/platform_words.h"

namespace quillo_core::util {

namespace {

struct Word {
  std::string_view from;
  std::string_view to;
};

// Longest first, so "login keychain" wins over "keychain".
constexpr Word kWords[] = {
    {"macOS could not open", "The keyring could not open"},
    {"if macOS asks", "if the keyring asks"},
    {"your Mac", "this computer"},
    {"this Mac", "this computer"},
    {"login keychain", "login keyring"},
    {"the Keychain", "the keyring"},
    {"the keychain", "the keyring"},
    {"Keychain", "keyring"},
    {"keychain", "keyring"},
    {"Finder", "the file manager"},
    {"\xE2\x8C\x98", "Ctrl+"},  // ⌘
    {"\xE2\x8C\xA5", "Alt+"},   // ⌥
};

}  // namespace

std::string platform_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& w : kWords) {
      // Near the end of the text substr returns fewer bytes than asked for, so a longer entry
      // simply compares unequal.
      if (text.substr(i, w.from.size()) == w.from) {
        out += w.to;
        // Skipping the matched source means replacement text is never scanned again.
        i += w.from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace quillo_core::util

#pragma once
// Visible texts are written once, in the words of the desktop they were designed
// for; this turns the names of that desktop's facilities into this platform's
// (the secret store is "the keyring", the file browser "the file manager"). Texts
// that a program matches on must not pass through here.
#include <string>
#include <string_view>

namespace quillo_core::util {

std::string platform_words(std::string_view text);

}  // namespace quillo_core::util

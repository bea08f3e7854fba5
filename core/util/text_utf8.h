#pragma once
// UTF-8 decoding for text that comes from the operating system (environment values,
// paths, links). Built on ICU's strict decoder: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillo_core::util::text {

// Decodes the character at text[i] and moves i past it. Returns the code point, or -1
// for an ill-formed sequence (i then moves past its maximal ill-formed part).
int32_t next_code_point(std::string_view text, size_t& i);

bool valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The Unicode White_Space property (tab, line ends, blank, no-break spaces, ...).
bool is_white_space(int32_t code_point);

}  // namespace quillo_core::util::text

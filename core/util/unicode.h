#pragma once
// Unicode character rules (ICU) shared by titles, slugs and the search word rule.
// Every function takes UTF-8; ill-formed bytes count as U+FFFD.
#include <string>
#include <string_view>

namespace quillo_core::util {

// Alphabetic (the Unicode property) or numeric (general category Nd, Nl or No).
bool is_alphanumeric(char32_t c);

// Full Unicode lower-casing, independent of the user's locale; the result may hold
// a different number of characters than the input.
std::string to_lower(std::string_view text);

// Unicode white space (the White_Space property).
bool is_white_space(char32_t c);

// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

// A C0 or C1 control character: U+0000–U+001F or U+007F–U+009F.
constexpr bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// True when `text` (UTF-8) holds a control character by the rule above.
bool has_control_char(std::string_view text);

// Calls f(code_point, bytes) for each character of `text` in order; `bytes` is the
// character's own UTF-8 (an ill-formed sequence is reported as U+FFFD with its bytes).
template <class F>
void for_each_char(std::string_view text, F&& f);

namespace detail {
// Decodes the character at text[i] and advances i; ill-formed input gives U+FFFD.
char32_t next_char(std::string_view text, size_t& i);
}  // namespace detail

template <class F>
void for_each_char(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = detail::next_char(text, i);
    f(c, text.substr(start, i - start));
  }
}

}  // namespace quillo_core::util

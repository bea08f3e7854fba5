#pragma once
// JSON output helpers. Text that reaches JSON can come from the file system or
// the OS (file names, error texts) and need not be valid UTF-8, so every dump
// replaces invalid sequences instead of throwing.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillo_core::util {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline std::string dump(const json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}
inline std::string dump(const ordered_json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}
// Anything nlohmann can convert (numbers, strings, records with to_json).
template <class T>
std::string dump(const T& value, int indent = -1) {
  return dump(json(value), indent);
}

// The length in bytes of dump(value) (the compact form), counted as nlohmann
// writes it but without building the text: the same escapes, numbers and U+FFFD
// replacements. For size limits on values that may be large.
std::size_t dump_length(const json& value);
std::size_t dump_length(const ordered_json& value);
// The same, or nothing when a string in `value` is not UTF-8, i.e. when the text
// could only be written by replacing some of its bytes.
std::optional<std::size_t> dump_length_if_utf8(const json& value);

// How a reader names a value of the wrong kind in its refusal: "null", "boolean
// `true`", "integer `-1`", "floating point `1.5`" (`raw_number` as written when
// given), "string \"...\"" (cut after 36 bytes), "sequence" or "map".
std::string describe_value(const json& v, std::string_view raw_number = {});
// "invalid type: " + describe_value + ", expected " + `expected`.
std::string invalid_type(const json& v, std::string_view raw_number, std::string_view expected);

// nlohmann's reader takes a NUL byte for the end of its input and ignores whatever
// follows it. JSON has no place for one outside a string escape (inside a string it is
// written \u0000), so a reader refuses any text that holds one: "parse error at byte
// {n}: NUL byte in JSON text" for the first, or nothing when there is none.
std::optional<std::string> nul_byte_refusal(std::string_view text);

}  // namespace quillo_core::util

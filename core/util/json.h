#pragma once
// JSON output helpers. Text that reaches JSON can come from the file system or
// the OS (file names, error texts) and need not be valid UTF-8, so every dump
// replaces invalid sequences instead of throwing.
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace quillo_core::util

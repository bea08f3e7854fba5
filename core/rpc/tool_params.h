#pragma once
// Inside the tool server: how a method raises its tool error and reads its
// parameters. Only the tool server's own files include this.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/rpc/dispatcher.h"
#include "core/util/json.h"

namespace quillo_core::rpc::detail {

// A tool error raised inside a method; Dispatcher::call turns it into the reply's error.
struct ToolFailure {
  ToolError error;
};

[[noreturn]] inline void fail(int code, std::string message) { throw ToolFailure{{code, std::move(message)}}; }

// The member `name` of the parameters, or nothing when it is absent or the
// parameters are not an object.
inline const util::json* param(const util::json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

// A required string parameter; -32602 "missing param: {name}" otherwise.
inline const std::string& text_param(const util::json& params, const char* name) {
  const util::json* value = param(params, name);
  if (!value || !value->is_string()) fail(kInvalidParams, std::string("missing param: ") + name);
  return value->get_ref<const std::string&>();
}

// An optional string parameter; nothing when absent or not a string.
inline const std::string* optional_text_param(const util::json& params, const char* name) {
  const util::json* value = param(params, name);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The integer rule of counts: a JSON integer from 0 to 2^64-1, written without
// fraction or exponent (1.0 and 1e3 are not integers); nothing for any other value.
inline std::optional<std::uint64_t> count_value(const util::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace quillo_core::rpc::detail

#pragma once
// A value, or the error text that says why there is none. Error texts are the
// English sentences callers pass on unchanged.
#include <optional>
#include <string>
#include <utility>

namespace quillo_core::util {

template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;  // set when there is no value

  static Outcome ok(T v) { return Outcome{std::move(v), {}}; }
  static Outcome fail(std::string message) { return Outcome{std::nullopt, std::move(message)}; }

  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  const T* operator->() const { return &*value; }
};

}  // namespace quillo_core::util

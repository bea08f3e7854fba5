#pragma once
// A value, or the error that says why there is none. By default the error is the
// English sentence callers pass on unchanged; a module whose errors are records
// (the delivery errors, say) names its own error type.
#include <optional>
#include <string>
#include <utility>

namespace quillo_core::util {

template <class T, class E = std::string>
struct Outcome {
  std::optional<T> value;
  E error;  // set when there is no value

  static Outcome ok(T v) { return Outcome{std::move(v), {}}; }
  static Outcome fail(E e) { return Outcome{std::nullopt, std::move(e)}; }

  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  const T* operator->() const { return &*value; }
};

// The form without a value: success, or the error that says why not.
template <class E>
struct Outcome<void, E> {
  bool succeeded = true;
  E error;  // set when it failed

  static Outcome ok() { return Outcome{}; }
  static Outcome fail(E e) { return Outcome{false, std::move(e)}; }

  explicit operator bool() const { return succeeded; }
};

}  // namespace quillo_core::util

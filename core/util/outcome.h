#pragma once
// A value, or the error that says why there is none.
//
// The error rule of this code base:
// - A core module throws its own error type whose what() is the sentence the user
//   sees. Nothing in between catches it only to hand it on in another shape.
// - A command body converts once, at its edge: answer() in app/bridge/errors.h turns
//   the error into the command's error reply.
// - Outcome only where failure is an expected answer the caller branches on (a
//   validation, a locator, a store that may be unreachable): `Outcome::ok(v)`,
//   `Outcome::fail(e)`, then `if (o)` before `*o` or `o->`; `o.error` is the failure.
//   Reading the value of a failed Outcome is a programming fault: it throws
//   std::logic_error, never undefined behaviour.
// - No std::optional<std::string> meaning "the error, if any", and no std::error_code
//   results outside core/util's system-call helpers: use Outcome<void>.
//
// By default the error is an Error: the English sentence callers pass on unchanged,
// with its kind beside it. A module whose errors are records (the delivery errors,
// say) names its own error type.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillo_core::util {

// What kind of failure an Error is, for callers that branch without comparing texts.
enum class ErrorKind {
  Failed,       // nothing more particular is known
  Invalid,      // the input was refused
  NotFound,     // what was asked for is not there
  Unavailable,  // a facility or program could not be reached or used
  System,       // the operating system refused; the text is the system's own
};

// The default error of an Outcome. It is the text itself (so `o.error` reads, compares
// and prints as the sentence), with the kind beside it.
struct Error : std::string {
  ErrorKind kind = ErrorKind::Failed;

  Error() = default;
  Error(std::string text) : std::string(std::move(text)) {}  // NOLINT: a plain text is an Error of kind Failed
  Error(const char* text) : std::string(text) {}             // NOLINT
  Error(ErrorKind k, std::string text) : std::string(std::move(text)), kind(k) {}

  const std::string& text() const noexcept { return *this; }
};

namespace outcome_detail {

template <class E>
[[noreturn]] void read_failed(const E& error) {
  std::string what = "a failed Outcome was read as a value";
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    what += ": ";
    what += std::string_view(error);
  }
  throw std::logic_error(what);
}

}  // namespace outcome_detail

template <class T, class E = Error>
class [[nodiscard]] Outcome {
 public:
  E error;  // set when there is no value

  static Outcome ok(T v) { return Outcome(std::move(v)); }
  static Outcome fail(E e) {
    Outcome o;
    o.error = std::move(e);
    return o;
  }

  explicit operator bool() const noexcept { return value_.has_value(); }

  // The value; throws std::logic_error on a failed Outcome.
  const T& operator*() const& { return checked(); }
  T& operator*() & { return checked(); }
  T&& operator*() && { return std::move(checked()); }
  const T* operator->() const { return &checked(); }
  T* operator->() { return &checked(); }

 private:
  Outcome() = default;
  explicit Outcome(T v) : value_(std::move(v)) {}

  T& checked() {
    if (!value_) outcome_detail::read_failed(error);
    return *value_;
  }
  const T& checked() const {
    if (!value_) outcome_detail::read_failed(error);
    return *value_;
  }

  std::optional<T> value_;
};

// The form without a value: success, or the error that says why not.
template <class E>
class [[nodiscard]] Outcome<void, E> {
 public:
  E error;  // set when it failed

  static Outcome ok() { return Outcome(); }
  static Outcome fail(E e) {
    Outcome o;
    o.failed_ = true;
    o.error = std::move(e);
    return o;
  }

  explicit operator bool() const noexcept { return !failed_; }

 private:
  Outcome() = default;
  bool failed_ = false;
};

}  // namespace quillo_core::util

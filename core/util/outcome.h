#pragma once
// A value, or the error that says why there is none.
//
// The error rule of this code base:
// - A module's boundary speaks Outcome: a function other modules call gives its
//   failure as an Outcome, never as an exception. Inside a module, code may throw the
//   module's own error type (whose what() is the sentence the user sees); the boundary
//   turns it into the Outcome once, with util::caught, and nothing in between catches
//   it only to hand it on in another shape.
// - A failure passes up with QUILLO_TRY(o): the caller's own Outcome, whatever its
//   value type, carries the same error on.
// - `Outcome::ok(v)`, `Outcome::fail(e)`, then `if (o)` before `*o` or `o->`;
//   `o.error` is the failure. Reading the value of a failed Outcome is a programming
//   fault: it throws std::logic_error, never undefined behaviour.
// - An answer the caller decides on (a save refused for a conflict, say) is a typed
//   error, never a text the caller compares.
// - A command body answers once, at its edge: the Outcome's error text, or, for a
//   module that still throws at its boundary, answer() in app/bridge/errors.h.
// - No std::optional<std::string> meaning "the error, if any", and no std::error_code
//   results outside core/util's system-call helpers: use Outcome<void>.
//
// By default the error is an Error: the English sentence callers pass on unchanged,
// with its kind beside it. A module whose errors are records (the delivery errors,
// say) names its own error type.
#include <functional>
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

// A failure on its way up (see QUILLO_TRY): it becomes an Outcome of any value type
// whose error type can be made from E.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure(E) -> Failure<E>;

template <class T, class E = Error>
class [[nodiscard]] Outcome {
 public:
  E error;  // set when there is no value

  template <class F>
    requires std::is_constructible_v<E, F&&>
  Outcome(Failure<F>&& failed) : error(std::move(failed.error)) {}  // NOLINT: implicit, so a failure passes up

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

  template <class F>
    requires std::is_constructible_v<E, F&&>
  Outcome(Failure<F>&& failed) : error(std::move(failed.error)), failed_(true) {}  // NOLINT: implicit, as above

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

// The boundary of a module that throws its own error type inside: runs f and gives
// its value, or the text of the ModuleError it threw as the failure. Anything else
// thrown is not an answer and passes on.
template <class ModuleError, class F>
auto caught(F&& f) -> Outcome<std::invoke_result_t<F&&>> {
  using Result = Outcome<std::invoke_result_t<F&&>>;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&&>>) {
      std::invoke(std::forward<F>(f));
      return Result::ok();
    } else {
      return Result::ok(std::invoke(std::forward<F>(f)));
    }
  } catch (const ModuleError& e) {
    return Result::fail(Error(e.what()));
  }
}

}  // namespace quillo_core::util

// Passes a failure up: `QUILLO_TRY(o);` evaluates `o` (an Outcome, or the name of one)
// and, when it failed, returns its error from the calling function, whose result is
// an Outcome of any value type with an error type that can be made from o's. A named
// Outcome keeps its value for the lines after; its error is moved out only on the
// way up. It stands where `if (!o) return R::fail(o.error);` stood.
#define QUILLO_TRY(o)                                          \
  if (auto&& quillo_try_outcome_ = (o); quillo_try_outcome_) { \
  } else                                                       \
    return ::quillo_core::util::Failure{std::move(quillo_try_outcome_.error)}

#pragma once
// Catching the error an operation must throw.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillo_test {

// Runs `f`, which must throw an E, and returns that error. When it throws nothing
// the test fails and the result is empty (so `.value()` ends the test).
template <class E, class F>
std::optional<E> error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return std::nullopt;
}

// "" when `f` returns, else the what() of the E it throws.
template <class E, class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

}  // namespace quillo_test

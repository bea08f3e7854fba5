#pragma once
// Catching the error an operation must throw.
#include <gtest/gtest.h>

#include <optional>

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

}  // namespace quillo_test

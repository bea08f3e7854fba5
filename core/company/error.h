#pragma once
// The error of the company-context operations: what() is the user-facing text that
// callers pass on unchanged (it ends the agent request or the company tool call).
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillo_core::company {

class BrandLoomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(std::string_view text) { throw BrandLoomError(std::string(text)); }

// Runs `step` and gives what it returns; any exception it throws becomes
// BrandLoomError with `text` (one step of an operation with one message per step).
template <class Step>
auto or_fail(std::string_view text, Step&& step) {
  try {
    return step();
  } catch (const std::exception&) {
    fail(text);
  }
}

}  // namespace quillo_core::company

#pragma once
// The error of the company-context operations: what() is the user-facing text that
// callers pass on unchanged (it ends the agent request or the company tool call).
#include <stdexcept>

namespace quillo_core::brand_loom {

class BrandLoomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quillo_core::brand_loom

#pragma once
// Writing a 32-bit float as a JSON number.

namespace quillo_core::util {

// The float as the double that prints like it: its shortest decimal form read back,
// so 0.1f is written 0.1 and not 0.10000000149011612.
double shortest_double(float value);

}  // namespace quillo_core::util

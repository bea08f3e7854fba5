#pragma once
// Facts about the running process.
#include <cstdint>

namespace quillo_core::util {

// When this process started, on the system's real-time clock (nanoseconds since the
// epoch, as file times are): taken while the program loads, before main runs.
std::int64_t process_start_ns();

}  // namespace quillo_core::util

#pragma once
// The wall clock as the website, publishing and Orvane code stamp times: whole
// milliseconds since the Unix epoch.
#include <chrono>
#include <cstdint>

namespace quillo_core::util {

// The current wall-clock time in milliseconds since the Unix epoch (seconds × 1000
// plus the whole milliseconds of the second); 0 when the clock reads earlier than
// the epoch.
std::uint64_t now();

// The same reading of a given time point.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point at);

}  // namespace quillo_core::util

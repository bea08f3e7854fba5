/*
 * Turns wall-clock times into unsigned milliseconds; times before the epoch become 0, as a
 * negative count would wrap to a huge number.
 */
#include "core/util/clock.h"

namespace quillo_core::util {

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point at) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::uint64_t now() { return millis_since_epoch(std::chrono::system_clock::now()); }

}  // namespace quillo_core::util

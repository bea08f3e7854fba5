#include "core/util/process.h"

#include <time.h>

namespace quillo_core::util {

namespace {

std::int64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Set during static initialisation, which runs before main.
const std::int64_t kStartedAt = realtime_ns();

}  // namespace

std::int64_t process_start_ns() { return kStartedAt; }

}  // namespace quillo_core::util

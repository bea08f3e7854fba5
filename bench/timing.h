#pragma once
// Small timing helpers of the benchmarks that print their own tables.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench_timing {

// CPU time of the calling thread in milliseconds (sync commands run on it): the
// work itself, without the waits of a busy machine.
inline double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The value at quantile `q` (0 to 1) of `v`, which must not be empty.
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace bench_timing

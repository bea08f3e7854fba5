#pragma once
// `--threads N` for the benchmarks: the process is held to N of the cores it may
// run on, so everything it does (reading, indexing) sees N cores, as on a smaller
// machine.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace bench_cores {

// Takes `--threads N` out of the arguments and holds the process to N cores;
// returns false (after saying why) when N is not a usable number.
inline bool take_threads_arg(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--threads") continue;
    char* end = nullptr;
    long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (n < 1 || !end || *end || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || n > CPU_COUNT(&allowed)) {
      std::fprintf(stderr, "--threads takes a number of cores from 1 to the number this process may use\n");
      return false;
    }
    cpu_set_t held;
    CPU_ZERO(&held);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &held);
        ++taken;
      }
    }
    if (::sched_setaffinity(0, sizeof held, &held) != 0) {
      std::perror("--threads");
      return false;
    }
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    std::fprintf(stderr, "running on %ld core%s\n", n, n == 1 ? "" : "s");
    return true;
  }
  return true;
}

}  // namespace bench_cores

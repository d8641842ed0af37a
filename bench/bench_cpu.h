// One CPU for a bench and the threads and programs it starts. The translator
// benches compare translated and native timings as ratios, and on a shared or
// virtual machine a process that moves between CPUs (or shares one with a busy
// neighbour for part of a run) swings those ratios far more than the code does;
// the children inherit the affinity, so both sides of each ratio run on the
// same CPU. The demo-scene bench counts frames and draw costs on one core.
#pragma once

#include <sched.h>

#include <cstdio>

namespace plov::bench {

// Keeps the caller's choice when the process may run on one CPU only (taskset -c N);
// otherwise pins it to the CPU it is running on. Prints which CPU the figures come
// from. Returns that CPU, or -1 when the affinity could not be read or set.
inline int pin_to_one_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    std::printf("[BENCH] cpu=unknown (affinity not readable; figures may swing)\n");
    return -1;
  }
  if (CPU_COUNT(&allowed) == 1) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        std::printf("[BENCH] cpu=%d (pinned by the caller)\n", cpu);
        return cpu;
      }
  }
  int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
    for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); ++cpu) {
    }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (cpu >= CPU_SETSIZE || sched_setaffinity(0, sizeof one, &one) != 0) {
    std::printf("[BENCH] cpu=unpinned (affinity not settable; figures may swing)\n");
    return -1;
  }
  std::printf("[BENCH] cpu=%d (pinned by the bench; taskset -c N chooses another)\n", cpu);
  return cpu;
}

}  // namespace plov::bench

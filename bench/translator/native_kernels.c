/* The demo title's integer and SSE kernels (its own objects, linked in) as a native
 * 32-bit Linux program: prints, per kernel, its result and the nanoseconds of one call
 * with the given rounds. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kernels.h"
#include "sse_math.h"

#define KERNELS 8

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  static const char* names[KERNELS] = {"crc32",      "sort",      "search",  "interp",
                                       "sse_matrix", "sse_light", "recurse", "dispatch"};
  u32 (*kernels[KERNELS])(u32) = {kernel_crc32,      kernel_sort,      kernel_search,  kernel_interp,
                                  kernel_sse_matrix, kernel_sse_light, kernel_recurse, kernel_dispatch};
  if (argc != 2 + KERNELS) {
    fprintf(stderr,
            "usage: native_kernels <repeats> <crc> <sort> <search> <interp> <sse_matrix> <sse_light> <recurse> "
            "<dispatch>\n");
    return 1;
  }
  int repeats = atoi(argv[1]);
  for (int k = 0; k < KERNELS; ++k) {
    u32 rounds = (u32)strtoul(argv[2 + k], 0, 0);
    long long best = -1;
    u32 result = 0;
    for (int r = 0; r < repeats; ++r) {
      long long t0 = now_ns();
      result = kernels[k](rounds);
      long long t = now_ns() - t0;
      if (best < 0 || t < best) best = t;
    }
    printf("%s %u %lld\n", names[k], result, best);
  }
  return 0;
}
